// The start-up phases around the builder: the context built on its own
// thread, and the fail-fast end when the application cannot be built.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/app/context.h"
#include "shell/common/status.h"

namespace vendoria::app {

// Runs build_context on a start-up thread with an 8 MiB stack and joins it.
// Aborts with "unable to create thread with 8MiB stack" when the thread
// cannot be made.
Context BuildContextOnStartupThread(std::shared_ptr<const AssetSource> assets);

// Writes "Vendoria n’a pas pu démarrer: <error>" to standard error and
// aborts.
[[noreturn]] void AbortStartup(const Status& error);

// The report written before aborting on `error`.
std::string StartupFailureText(std::string_view error);

}  // namespace vendoria::app
