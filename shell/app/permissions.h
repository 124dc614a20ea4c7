// The page permissions of the framework's built-in ("plugin:") commands:
// fixed tables built once, and the check every "plugin:" call goes through.
// The program's own commands carry no permission and are never checked here.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/common/status.h"

namespace vendoria::app {

// One group's manifest. A command group holds a default set named "default"
// and an "allow-" and a "deny-" permission per command ("_" written as "-");
// the group "core" holds only its default set, which names other sets.
struct PermissionManifest {
  std::string group;                     // "core", "core:app", ...
  std::vector<std::string> commands;     // every command the group knows
  std::vector<std::string> default_set;  // permission names of the set "default"
  std::vector<std::string> permissions;  // "allow-x", "deny-x", ... in command order
};

// A grant of one command: the execution context and the window patterns it
// matches. Only local grants exist: the program's own embedded pages.
struct CommandGrant {
  bool local = true;
  std::vector<std::string> windows;   // window label patterns
  std::vector<std::string> webviews;  // web view label patterns (none)
};

// Grants by command key; looked up by string_view on every checked call.
using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct PermissionTables {
  std::map<std::string, PermissionManifest> manifests;  // by group identifier
  GrantMap allowed;                                     // by "plugin:<group>|<command>"
  GrantMap denied;                                      // empty
};

// The tables of the one grant the program makes: the set "core:default" for
// the window "main". Built on first use, never changed afterwards.
const PermissionTables& BuiltinPermissionTables();

// The key of a built-in command: "plugin:" + group without "core:" + "|" +
// command, e.g. "plugin:window|inner_size".
std::string BuiltinCommandKey(std::string_view group, std::string_view command);

// Expands a permission set reference ("core:default", "core:window:default",
// "core:window:allow-title") into the command keys it allows, in byte order.
// Unknown references expand to nothing.
std::vector<std::string> ExpandPermission(const PermissionTables& tables, std::string_view reference);

// Whether the built-in command `name` ("plugin:<group>|<command>") may run for
// a call from the window labelled `window_label`; `local_origin` is true when
// the calling page is one of the program's own embedded pages. Fails with
// "Command {} not allowed by ACL".
Status CheckBuiltinCommand(std::string_view name, std::string_view window_label, bool local_origin);

// The same check against any tables.
Status CheckCommand(const PermissionTables& tables, std::string_view name, std::string_view window_label,
                    bool local_origin);

}  // namespace vendoria::app
