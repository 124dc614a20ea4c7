// The page init script of the window "main": the desktop object, the key
// filter and the context-menu filter.
#pragma once

#include <string>
#include <string_view>

namespace vendoria::app {

// The desktop object, compact JSON with members in byte order:
// {"os":"linux","version":"1.0.3"}.
std::string DesktopObjectJson(std::string_view os, std::string_view version);

// The three statements of the init script around `desktop_json`.
std::string InitScript(std::string_view desktop_json);

}  // namespace vendoria::app
