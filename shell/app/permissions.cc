/*
 * Builds the permission tables for the built-in commands once per process and checks calls against
 * them. Each command group gets a manifest listing its commands, with one allow- and one deny-
 * permission per command and a default set of the allowed ones. A "core" manifest's default set
 * names every group's default. Expanding "core:default" through these sets yields command keys
 * "plugin:<group>|<command>", each granted to the window main. A call passes only when a grant in
 * the allowed map matches its name, window and origin flag, and no grant in the denied map does.
 */
#include "shell/app/permissions.h"

#include <algorithm>
#include <set>

namespace vendoria::app {
namespace {

// The commands of one built-in group, and those its default set allows.
struct GroupCommands {
  const char* group;
  std::vector<std::string> allowed;  // in the default set
  std::vector<std::string> refused;  // known, allowed by no set the program grants
};

const std::vector<GroupCommands>& Groups() {
  // Each group's allowed list becomes its default set. A refused command gets permissions but no
  // default-set entry, so the core default never reaches it.
  static const std::vector<GroupCommands> groups = {
      {"core:app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "framework_version"},
       {"app_hide", "app_show", "default_window_icon", "exit", "fetch_data_store_identifiers", "remove_data_store",
        "set_app_theme", "set_dock_visibility"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"core:menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {}},
      {"core:resources", {"close"}, {}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {}},
      {"core:webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
        "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}},
      {"core:window",
       {"activity_name",     "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",   "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",  "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",        "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",    "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",    "outer_size",      "primary_monitor",
        "scale_factor",      "scene_identifier",   "theme",           "title"},
       {"center",
        "close",
        "create",
        "destroy",
        "hide",
        "maximize",
        "minimize",
        "request_user_attention",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focus",
        "set_focusable",
        "set_fullscreen",
        "set_fullscreen_on_monitor",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "show",
        "start_dragging",
        "start_resize_dragging",
        "toggle_maximize",
        "unmaximize",
        "unminimize"}},
  };
  return groups;
}

std::string Dashed(std::string_view command) {
  std::string out(command);
  // Example: "register_listener" becomes "register-listener", the form used in permission names.
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// The commands of both lists are sorted together, so permissions follow alphabetical command
// order, each command contributing allow- then deny-; the default set keeps the allowed list's
// order.
PermissionManifest CommandManifest(const GroupCommands& g) {
  PermissionManifest m;
  m.group = g.group;
  m.commands = g.allowed;
  m.commands.insert(m.commands.end(), g.refused.begin(), g.refused.end());
  std::sort(m.commands.begin(), m.commands.end());
  for (const auto& c : m.commands) {
    m.permissions.push_back("allow-" + Dashed(c));
    m.permissions.push_back("deny-" + Dashed(c));
  }
  for (const auto& c : g.allowed) m.default_set.push_back("allow-" + Dashed(c));
  return m;
}

// Expands `reference` into `keys`, following set references; `depth` bounds
// a (never expected) cycle between sets.
void Expand(const PermissionTables& t, std::string_view reference, std::set<std::string>* keys, int depth) {
  if (depth > 8) return;
  // The split is at the last colon, so "core:app:default" gives group "core:app" and name
  // "default", while "core:default" gives group "core".
  size_t colon = reference.rfind(':');
  if (colon == std::string_view::npos) return;
  std::string group(reference.substr(0, colon));
  std::string_view name = reference.substr(colon + 1);
  auto it = t.manifests.find(group);
  // A reference without a colon, or one naming an unknown group, expands to nothing without any
  // error.
  if (it == t.manifests.end()) return;
  const PermissionManifest& m = it->second;
  if (name == "default") {
    for (const auto& p : m.default_set) {
      // A set of "core" names other groups' sets in full; the sets of a
      // command group name that group's own permissions.
      Expand(t, p.find(':') == std::string::npos ? group + ":" + p : p, keys, depth + 1);
    }
    return;
  }
  if (name.rfind("allow-", 0) != 0) return;  // deny- permissions allow nothing
  std::string_view dashed = name.substr(6);
  for (const auto& c : m.commands) {
    // Worked example: "core:app:allow-register-listener" has the dashed name "register-listener",
    // which matches the command "register_listener" and adds "plugin:app|register_listener".
    if (Dashed(c) == dashed) keys->insert(BuiltinCommandKey(group, c));
  }
}

PermissionTables BuildTables() {
  PermissionTables t;
  PermissionManifest core;
  core.group = "core";
  for (const char* g : {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"}) {
    // Produces "core:path:default", "core:event:default" and so on, one per group, which Expand
    // follows into each group's manifest.
    core.default_set.push_back(std::string("core:") + g + ":default");
  }
  t.manifests.emplace(core.group, core);
  // Manifests are keyed by group names such as "core:app", matching the part of a reference before
  // its last colon.
  for (const auto& g : Groups()) t.manifests.emplace(g.group, CommandManifest(g));

  CommandGrant main_window;
  main_window.windows = {"main"};
  // Every key from the core default set gets a single grant for the window main; the assignment
  // replaces any earlier grants rather than appending.
  for (const auto& key : ExpandPermission(t, "core:default")) t.allowed[key] = {main_window};
  return t;
}

bool WindowMatches(const CommandGrant& grant, std::string_view label) {
  // The patterns the program writes hold no wildcard: a pattern matches the
  // label equal to it.
  return std::find(grant.windows.begin(), grant.windows.end(), label) != grant.windows.end();
}

bool Matches(const GrantMap& map, std::string_view name, std::string_view label, bool local_origin) {
  auto it = map.find(name);
  if (it == map.end()) return false;
  for (const auto& grant : it->second) {
    // The origin flag must equal the grant's in either direction, and any one matching grant is
    // enough.
    if (grant.local == local_origin && WindowMatches(grant, label)) return true;
  }
  return false;
}

}  // namespace

std::string BuiltinCommandKey(std::string_view group, std::string_view command) {
  // Only a leading "core:" is stripped: ("core:window", "title") gives "plugin:window|title",
  // while any other group keeps its full name.
  if (group.rfind("core:", 0) == 0) group.remove_prefix(5);
  std::string key = "plugin:";
  key.append(group);
  key.push_back('|');
  key.append(command);
  return key;
}

std::vector<std::string> ExpandPermission(const PermissionTables& tables, std::string_view reference) {
  std::set<std::string> keys;
  Expand(tables, reference, &keys, 0);
  // The std::set drops duplicates, so the result is in sorted order with each key once.
  return {keys.begin(), keys.end()};
}

const PermissionTables& BuiltinPermissionTables() {
  // Built on first use; every later call returns the same tables.
  static const PermissionTables tables = BuildTables();
  return tables;
}

Status CheckCommand(const PermissionTables& tables, std::string_view name, std::string_view window_label,
                    bool local_origin) {
  // A deny match overrides an allow, and a name absent from the allowed map is refused, e.g.
  // "Command plugin:window|close not allowed by ACL".
  if (Matches(tables.allowed, name, window_label, local_origin) &&
      !Matches(tables.denied, name, window_label, local_origin)) {
    return Status::Ok();
  }
  return Status::Error("Command " + std::string(name) + " not allowed by ACL");
}

Status CheckBuiltinCommand(std::string_view name, std::string_view window_label, bool local_origin) {
  return CheckCommand(BuiltinPermissionTables(), name, window_label, local_origin);
}

}  // namespace vendoria::app
