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
// page's own JSON.stringify text for strings, arrays and sorted keys. Like
// the shell's commands they read their arguments in a task of the shared
// runtime.
//
// Every argument text of at least 1 MiB is held, just before it is read,
// until the main loop has run once more (at most 60 s); "harness_reads"
// answers [size, read on the main thread, main loop ran meanwhile] for each
// such text since the last "harness_reads", which shows that a large call is
// read without holding the window's loop.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "shell/app/app.h"
#include "shell/app/setup.h"
#include "shell/app/startup.h"
#include "shell/common/json_text.h"
#include "shell/common/runtime.h"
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

std::thread::id main_thread;
std::mutex reads_mutex;
Json large_reads = Json::array();

void OnArgumentRead(size_t size) {
  if (size < (1u << 20)) return;
  bool on_main = std::this_thread::get_id() == main_thread;
  bool loop_ran = false;
  if (!on_main) {
    struct Turn {
      std::mutex mutex;
      std::condition_variable cv;
      bool ran = false;
    };
    auto turn = std::make_shared<Turn>();
    auto* held = new std::shared_ptr<Turn>(turn);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto& t = **static_cast<std::shared_ptr<Turn>*>(p);
          std::lock_guard<std::mutex> lock(t.mutex);
          t.ran = true;
          t.cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer p) { delete static_cast<std::shared_ptr<Turn>*>(p); });
    std::unique_lock<std::mutex> lock(turn->mutex);
    loop_ran = turn->cv.wait_for(lock, std::chrono::seconds(60), [&] { return turn->ran; });
  }
  std::lock_guard<std::mutex> lock(reads_mutex);
  large_reads.push_back(Json::array({size, on_main, loop_ran}));
}

// The harness's own commands, run in a task once their arguments are read.
void RunHarnessCommand(Invoke& invoke) {
  if (invoke.name == "harness_digest") {
    std::string text;
    if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&invoke.payload)) {
      text.assign(bytes->begin(), bytes->end());
    } else {
      AppendCompactJson(&text, std::get<Json>(invoke.payload));
    }
    return invoke.reply->Resolve(Json::array({text.size(), Fnv1a(text)}).dump());
  }
  if (invoke.name == "harness_echo") {
    if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&invoke.payload)) {
      invoke.reply->Resolve(Json(*bytes).dump());
    } else {
      invoke.reply->Resolve(std::get<Json>(invoke.payload).dump());
    }
    return;
  }
  if (invoke.name == "harness_raw") {
    const auto* bytes = std::get_if<std::vector<uint8_t>>(&invoke.payload);
    return invoke.reply->Resolve(bytes ? std::string(bytes->begin(), bytes->end()) : "");
  }
  if (invoke.name == "harness_reject") {
    const Json* args = std::get_if<Json>(&invoke.payload);
    return invoke.reply->Reject(args && args->is_object() ? args->value("text", "") : "");
  }
  std::lock_guard<std::mutex> lock(reads_mutex);  // harness_reads
  invoke.reply->Resolve(large_reads.dump());
  large_reads = Json::array();
}

bool HarnessCommand(Invoke invoke) {
  static const std::set<std::string, std::less<>> kNames = {"harness_digest", "harness_echo", "harness_raw",
                                                            "harness_reject", "harness_reads"};
  if (!kNames.contains(invoke.name)) return dispatch_command(std::move(invoke));
  RunWithArguments(std::move(invoke), RunHarnessCommand);
  return true;
}

}  // namespace

int main() {
  main_thread = std::this_thread::get_id();
  SetArgumentReadHookForTesting(&OnArgumentRead);
  Builder builder;
  builder.AddPlugin(std::make_unique<ControlPlugin>());
  builder.InvokeHandler(HarnessCommand);
  builder.Setup(setup_app);
  Context context = BuildContextOnStartupThread(BrotliAssetSource(TestPagesTable()));
  if (std::getenv("HARNESS_NO_WINDOW")) context.config.windows.clear();
  AbortStartup(builder.Run(std::move(context)));
}
