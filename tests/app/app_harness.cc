// The real framework and setup hook over the test pages, driven from
// standard input: each line is "<id> <body>", the body of an async script
// function run in the window "main"; each answer is one line
// {"id":…,"ok":…,"value":…} or {"id":…,"ok":false,"error":…}. The body
// "focus" brings the window "main" to the front through the application
// handle.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "shell/app/app.h"
#include "shell/app/setup.h"
#include "shell/app/startup.h"
#include "shell/common/json_text.h"
#include "shell/dispatch.h"

namespace vendoria::app {
std::span<const EmbeddedAsset> TestPagesTable();
}

namespace {

using namespace vendoria;
using namespace vendoria::app;

void Answer(const Json& line) {
  std::string text = line.dump() + "\n";
  ::write(STDOUT_FILENO, text.data(), text.size());
}

class ControlPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "control"; }
  Status Initialize(AppHandle& app) override {
    app_ = &app;
    GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), &ControlPlugin::OnInput, this);
    if (const char* exit_code = std::getenv("HARNESS_EXIT_IN_BUILD")) app.Exit(std::atoi(exit_code));
    return Status::Ok();
  }

 private:
  static gboolean OnInput(GIOChannel* channel, GIOCondition, gpointer self) {
    gchar* line = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
    std::string text(line, length);
    g_free(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    size_t space = text.find(' ');
    if (space == std::string::npos) return G_SOURCE_CONTINUE;
    static_cast<ControlPlugin*>(self)->Run(text.substr(0, space), text.substr(space + 1));
    return G_SOURCE_CONTINUE;
  }

  void Run(const std::string& id, const std::string& script) {
    Window* window = app_->GetWindow("main");
    if (!window) return Answer({{"id", id}, {"ok", false}, {"error", "no window"}});
    if (script == "focus") {
      app_->ShowAndFocus("main");
      return Answer({{"id", id}, {"ok", true}, {"value", nullptr}});
    }
    window->EvaluateScript(script, [id](bool ok, std::string text) {
      if (!ok) return Answer({{"id", id}, {"ok", false}, {"error", text}});
      Json value = Json::parse(text, nullptr, false);
      Answer({{"id", id}, {"ok", true}, {"value", value}});
    });
  }

  AppHandle* app_ = nullptr;
};

}  // namespace

int main() {
  Builder builder;
  builder.AddPlugin(std::make_unique<ControlPlugin>());
  builder.InvokeHandler(dispatch_command);
  builder.Setup(setup_app);
  Context context = BuildContextOnStartupThread(BrotliAssetSource(TestPagesTable()));
  if (std::getenv("HARNESS_NO_WINDOW")) context.config.windows.clear();
  AbortStartup(builder.Run(std::move(context)));
}
