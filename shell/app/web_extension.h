// Where the program finds the web-process module of the command bridge, and
// the start-up check that it loads.
#pragma once

#include <string>
#include <string_view>

#include "shell/common/status.h"

namespace vendoria::app {

// The module's file name inside its folder.
inline constexpr std::string_view kWebExtensionFile = "libvendoria-web-extension.so";

// <folder of the running program>/../lib/vendoria: the same layout in the
// build tree, an installation and an unpacked package.
std::string WebExtensionFolder();

// Loads the module in `folder` once and looks up its entry point; the error
// names the file and the loader's reason.
Status CheckWebExtension(const std::string& folder);

}  // namespace vendoria::app
