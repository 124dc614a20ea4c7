// An in-memory application handle: windows are records, nothing is shown.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/app/app.h"
#include "shell/common/desktop_state.h"

namespace vendoria::app::testing {

// Records what the code under test asks of a window instead of showing one: ShowAndFocus counts
// its calls in `focused`, is_maximized reports the `maximized` flag a test sets, and `scripts`
// keeps what OpenWindow was given.
class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::string title, std::vector<std::string> scripts = {})
      : scripts(std::move(scripts)), title_(std::move(title)) {}
  std::string title() const override { return title_; }
  bool is_maximized() const override { return maximized; }
  void ShowAndFocus() override { ++focused; }
  // Calls `done` at once on the caller's thread with false and "no page", so code waiting on a
  // script result sees the failure before EvaluateScript returns.
  void EvaluateScript(const std::string&, std::function<void(bool, std::string)> done) override {
    done(false, "no page");
  }

  bool maximized = false;
  int focused = 0;
  std::vector<std::string> scripts;

 private:
  std::string title_;
};

// Windows live in `windows` keyed by label and own their FakeWindow; `opened` keeps every accepted
// config in order; Exit only records its code.
class FakeApp final : public AppHandle {
 public:
  explicit FakeApp(Context context) : context_(std::move(context)) {}

  const Context& context() const override { return context_; }
  ManagedStates& states() override { return states_; }
  Window* GetWindow(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second.get();
  }
  // Runs the task inline on the calling thread, so work posted to the main thread has finished
  // when the call returns.
  void RunOnMainThread(std::function<void()> task) override { task(); }
  void Exit(int code) override { exit_code = code; }
  Result<Window*> OpenWindow(const WindowConfig& config,
                             const std::vector<std::string>& scripts) override {
    // A label already present is refused with an error, and nothing is recorded in `opened` or
    // `state_before_window`.
    if (windows.count(config.label)) return Result<Window*>::Error("label taken");
    // What was registered when the window opened.
    state_before_window = states_.Get<DesktopState>() != nullptr;
    auto window = std::make_unique<FakeWindow>(config.title, scripts);
    Window* w = window.get();
    windows[config.label] = std::move(window);
    opened.push_back(config);
    return w;
  }

  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::vector<WindowConfig> opened;
  bool state_before_window = false;
  // Stays -1 until Exit is called; a test can tell "never exited" from exit code 0.
  int exit_code = -1;

 private:
  Context context_;
  ManagedStates states_;
};

}  // namespace vendoria::app::testing
