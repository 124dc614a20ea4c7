// The small web-view framework the shell stands on: an application builder
// (plugins, command handler, setup hook), the running application's handle
// (managed state, windows) and windows built from their configuration.
//
// Everything here runs on the main thread unless a comment says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app/context.h"
#include "shell/app/plugin.h"
#include "shell/common/invoke.h"
#include "shell/common/managed_states.h"
#include "shell/common/status.h"

namespace vendoria::app {

class AppHandle;

// One open window with its web view.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string title() const = 0;
  virtual bool is_maximized() const = 0;
  // Unminimizes the window, shows it and gives it the focus.
  virtual void ShowAndFocus() = 0;
  // Runs `script` in the window's top frame; `done(ok, text)` gets the
  // result as JSON text, or the exception's message. For test harnesses.
  virtual void EvaluateScript(const std::string& script,
                              std::function<void(bool ok, std::string text)> done) = 0;
};

// Makes a window from a window configuration.
class WindowBuilder {
 public:
  WindowBuilder(AppHandle& app, WindowConfig config);
  // A script run in the top frame only, on every new document, before the
  // document's own scripts.
  WindowBuilder& InitializationScript(std::string script);
  // Opens the window; fails when the label is taken or no display exists.
  Result<Window*> Build();

 private:
  AppHandle& app_;
  WindowConfig config_;
  std::vector<std::string> scripts_;
};

// The running application. Lives from Builder::Run until the process ends.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual const Context& context() const = 0;
  const AppConfig& config() const { return context().config; }
  const PackageInfo& package_info() const { return context().package; }

  // Managed state, looked up by type; see ManagedStates::Manage.
  template <typename T>
  bool Manage(std::unique_ptr<T> value) { return states().Manage(std::move(value)); }
  virtual ManagedStates& states() = 0;

  // The open window with this label, or nullptr.
  virtual Window* GetWindow(std::string_view label) = 0;

  // Finds the window, unminimizes it, shows it and focuses it; false when no
  // window bears the label.
  bool ShowAndFocus(std::string_view label);

  // Queues `task` to run on the main thread. Safe from any thread.
  virtual void RunOnMainThread(std::function<void()> task) = 0;

  // Ends the application with `code`: in the building phase the builder ends
  // the process once the current plugin returns; later the event loop stops.
  virtual void Exit(int code) = 0;

  // Opens a window (WindowBuilder::Build forwards here).
  virtual Result<Window*> OpenWindow(const WindowConfig& config,
                                     const std::vector<std::string>& init_scripts) = 0;
};

using CommandHandler = std::function<bool(Invoke)>;
using SetupHook = std::function<Status(AppHandle&)>;

class Builder {
 public:
  // Makes the per-launch invoke key.
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Builder& AddPlugin(std::unique_ptr<Plugin> plugin);
  // Receives every page call whose name does not begin with "plugin:";
  // returns false when it does not know the name.
  Builder& InvokeHandler(CommandHandler handler);
  // Runs once on the main thread when the event loop is ready.
  Builder& Setup(SetupHook hook);

  // Builds the application from `context` and runs the event loop on the
  // calling thread, then ends the process with the loop's exit code (0 when
  // the last window closes). Returns only when the application cannot be
  // built. A failing setup hook aborts the process.
  Status Run(Context context);

 private:
  std::string invoke_key_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  SetupHook setup_;
};

}  // namespace vendoria::app
