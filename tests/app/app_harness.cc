// The real framework and setup hook over the test pages, driven from
// standard input: each line is "<id> <body>", the body of an async script
// function run in the window "main"; each answer is one line
// {"id":…,"ok":…,"value":…} or {"id":…,"ok":false,"error":…}. The body
// "focus" brings the window "main" to the front through the application
// handle; "open-second" opens a window "second" on the same page; a body
// starting "second " runs the rest in that window.
//
// Besides the shell's commands the page may call four of the harness:
// "harness_echo" answers its arguments (a bytes payload as the array of its
// byte values), "harness_reject" rejects with its `text` argument,
// "harness_raw" answers with its bytes payload as the reply text, as is, and
// "harness_digest" answers [size, FNV-1a 32] of its bytes payload, or of its
// arguments written as compact JSON (members in key order), which is the
// page's own JSON.stringify text for strings, arrays and sorted keys.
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
  [[maybe_unused]] ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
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

  void Run(const std::string& id, std::string script) {
    std::string label = "main";
    if (script.starts_with("second ")) {
      label = "second";
      script.erase(0, 7);
    }
    if (script == "open-second") {
      WindowConfig config = app_->config().windows.front();
      config.label = "second";
      config.title = "Seconde fenêtre";
      config.maximized = false;
      Result<Window*> opened = WindowBuilder(*app_, config).Build();
      if (!opened.ok()) return Answer({{"id", id}, {"ok", false}, {"error", opened.error()}});
      return Answer({{"id", id}, {"ok", true}, {"value", nullptr}});
    }
    Window* window = app_->GetWindow(label);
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

// FNV-1a, 32 bits: enough to tell a changed byte from the page's own sum.
uint32_t Fnv1a(std::string_view bytes) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : bytes) hash = (hash ^ c) * 16777619u;
  return hash;
}

bool HarnessCommand(Invoke invoke) {
  if (invoke.name == "harness_digest") {
    std::string text;
    if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&invoke.payload)) {
      text.assign(bytes->begin(), bytes->end());
    } else {
      AppendCompactJson(&text, std::get<Json>(invoke.payload));
    }
    invoke.reply->Resolve(Json::array({text.size(), Fnv1a(text)}).dump());
    return true;
  }
  if (invoke.name == "harness_echo") {
    if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&invoke.payload)) {
      invoke.reply->Resolve(Json(*bytes).dump());
    } else {
      invoke.reply->Resolve(std::get<Json>(invoke.payload).dump());
    }
    return true;
  }
  if (invoke.name == "harness_raw") {
    const auto* bytes = std::get_if<std::vector<uint8_t>>(&invoke.payload);
    invoke.reply->Resolve(bytes ? std::string(bytes->begin(), bytes->end()) : "");
    return true;
  }
  if (invoke.name == "harness_reject") {
    const Json* args = std::get_if<Json>(&invoke.payload);
    invoke.reply->Reject(args && args->is_object() ? args->value("text", "") : "");
    return true;
  }
  return dispatch_command(std::move(invoke));
}

}  // namespace

int main() {
  Builder builder;
  builder.AddPlugin(std::make_unique<ControlPlugin>());
  builder.InvokeHandler(HarnessCommand);
  builder.Setup(setup_app);
  Context context = BuildContextOnStartupThread(BrotliAssetSource(TestPagesTable()));
  if (std::getenv("HARNESS_NO_WINDOW")) context.config.windows.clear();
  AbortStartup(builder.Run(std::move(context)));
}
