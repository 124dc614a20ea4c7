// A plugin of the application builder: code that joins the application while
// it is built, before the event loop runs and before the setup hook.
#pragma once

#include <string_view>

#include "shell/common/status.h"

namespace vendoria::app {

class AppHandle;

class Plugin {
 public:
  virtual ~Plugin() = default;

  // A short name for diagnostics.
  virtual std::string_view name() const = 0;

  // Called once on the main thread in the building phase: the event loop
  // exists, the built-in commands are registered, no window exists yet and
  // the setup hook has not run. `app` lives until the process ends, so the
  // plugin may keep it and later use AppHandle::RunOnMainThread and
  // AppHandle::ShowAndFocus.
  //
  // To end the process here (exit code 0, no window, no setup hook), call
  // app.Exit(0) and return Ok: the builder ends the process as soon as this
  // returns. An error aborts the start-up ("Vendoria n’a pas pu démarrer").
  virtual Status Initialize(AppHandle& app) = 0;
};

}  // namespace vendoria::app
