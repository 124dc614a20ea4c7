// The framework's built-in page commands (names "plugin:<group>|<command>"):
// each call is held against the page permissions, then answered by the few
// queries the framework carries out.
#pragma once

#include <string_view>

#include "shell/common/invoke.h"

namespace vendoria::app {

class AppHandle;

inline constexpr std::string_view kBuiltinPrefix = "plugin:";

// Answers `invoke` once. A refused call gets the permission check's text; an
// allowed command the framework does not offer gets "Command {} not found".
// Window queries read the argument `label` when given, else the calling
// window. Runs on the main thread.
void HandleBuiltinCall(AppHandle& app, std::string_view window_label, bool local_origin,
                       Invoke invoke);

}  // namespace vendoria::app
