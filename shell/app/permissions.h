// The page permissions of the framework's built-in ("plugin:") commands.
#pragma once

#include <string_view>

#include "shell/common/status.h"

namespace vendoria::app {

// Whether the built-in command `name` ("plugin:<group>|<command>") may run for
// a call from the window labelled `window_label`; `local_origin` is true when
// the calling page is one of the program's own embedded pages. Fails with
// "Command {} not allowed by ACL".
Status CheckBuiltinCommand(std::string_view name, std::string_view window_label, bool local_origin);

}  // namespace vendoria::app
