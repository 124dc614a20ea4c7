/*
 * Implements the platform-neutral parts of the framework. WindowBuilder collects initialization
 * scripts and passes them, with its configuration, to AppHandle::OpenWindow. ShowAndFocus finds a
 * window by its label. Builder stores its plugins, command handler and setup hook for Run.
 */
#include "shell/app/app.h"

#include "shell/app/bridge.h"

namespace vendoria::app {

WindowBuilder::WindowBuilder(AppHandle& app, WindowConfig config)
    : app_(app), config_(std::move(config)) {}

WindowBuilder& WindowBuilder::InitializationScript(std::string script) {
  scripts_.push_back(std::move(script));
  return *this;
}

Result<Window*> WindowBuilder::Build() { return app_.OpenWindow(config_, scripts_); }

bool AppHandle::ShowAndFocus(std::string_view label) {
  Window* window = GetWindow(label);
  if (!window) return false;
  window->ShowAndFocus();
  return true;
}

// The invoke key is made once per Builder, when it is constructed.
Builder::Builder() : invoke_key_(MakeInvokeKey()) {}
Builder::~Builder() = default;

Builder& Builder::AddPlugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::InvokeHandler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::Setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

}  // namespace vendoria::app
