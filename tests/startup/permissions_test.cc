/*
 * Checks the built-in permission tables and the checks built on them. The allowed map must hold 92
 * command keys, each with one local grant for the window "main". Each core manifest must list its
 * commands as allow/deny pairs, and its default set must expand to the expected count. The
 * commands that are known but not granted must be exactly the 73 refused ones. ExpandPermission,
 * CheckBuiltinCommand and CheckCommand are then run on valid, refused and malformed input.
 */
#include "shell/app/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace vendoria::app {
namespace {

// The 92 built-in commands the page of the window "main" may run.
const std::vector<std::string> kAllowed = {
    "plugin:app|bundle_type", "plugin:app|framework_version", "plugin:app|identifier", "plugin:app|name",
    "plugin:app|register_listener", "plugin:app|remove_listener", "plugin:app|supports_multiple_windows",
    "plugin:app|version", "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
    "plugin:event|unlisten", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new",
    "plugin:image|rgba", "plugin:image|size", "plugin:menu|append", "plugin:menu|create_default",
    "plugin:menu|get", "plugin:menu|insert", "plugin:menu|is_checked", "plugin:menu|is_enabled",
    "plugin:menu|items", "plugin:menu|new", "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text", "plugin:path|basename",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute", "plugin:path|join",
    "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory", "plugin:resources|close",
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible", "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
    "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|theme", "plugin:window|title",
};

// The 73 built-in commands the manifests know and no grant allows.
const std::vector<std::string> kRefused = {
    "plugin:app|app_hide", "plugin:app|app_show", "plugin:app|default_window_icon", "plugin:app|exit",
    "plugin:app|fetch_data_store_identifiers", "plugin:app|remove_data_store", "plugin:app|set_app_theme",
    "plugin:app|set_dock_visibility", "plugin:webview|clear_all_browsing_data", "plugin:webview|create_webview",
    "plugin:webview|create_webview_window", "plugin:webview|print", "plugin:webview|reparent",
    "plugin:webview|set_webview_auto_resize", "plugin:webview|set_webview_background_color",
    "plugin:webview|set_webview_focus", "plugin:webview|set_webview_position", "plugin:webview|set_webview_size",
    "plugin:webview|set_webview_zoom", "plugin:webview|webview_close", "plugin:webview|webview_hide",
    "plugin:webview|webview_show", "plugin:window|center", "plugin:window|close", "plugin:window|create",
    "plugin:window|destroy", "plugin:window|hide", "plugin:window|maximize", "plugin:window|minimize",
    "plugin:window|request_user_attention", "plugin:window|set_always_on_bottom",
    "plugin:window|set_always_on_top", "plugin:window|set_background_color", "plugin:window|set_badge_count",
    "plugin:window|set_badge_label", "plugin:window|set_closable", "plugin:window|set_content_protected",
    "plugin:window|set_cursor_grab", "plugin:window|set_cursor_icon", "plugin:window|set_cursor_position",
    "plugin:window|set_cursor_visible", "plugin:window|set_decorations", "plugin:window|set_effects",
    "plugin:window|set_enabled", "plugin:window|set_focus", "plugin:window|set_focusable",
    "plugin:window|set_fullscreen", "plugin:window|set_fullscreen_on_monitor", "plugin:window|set_icon",
    "plugin:window|set_ignore_cursor_events", "plugin:window|set_max_size", "plugin:window|set_maximizable",
    "plugin:window|set_min_size", "plugin:window|set_minimizable", "plugin:window|set_overlay_icon",
    "plugin:window|set_position", "plugin:window|set_progress_bar", "plugin:window|set_resizable",
    "plugin:window|set_shadow", "plugin:window|set_simple_fullscreen", "plugin:window|set_size",
    "plugin:window|set_size_constraints", "plugin:window|set_skip_taskbar", "plugin:window|set_theme",
    "plugin:window|set_title", "plugin:window|set_title_bar_style", "plugin:window|set_visible_on_all_workspaces",
    "plugin:window|show", "plugin:window|start_dragging", "plugin:window|start_resize_dragging",
    "plugin:window|toggle_maximize", "plugin:window|unmaximize", "plugin:window|unminimize",
};

// Every rejection carries this exact message, naming the command as it was passed, even when it is
// empty or malformed.
std::string AclText(const std::string& name) { return "Command " + name + " not allowed by ACL"; }

TEST(PermissionTablesTest, AllowedMapHoldsExactlyTheGrantedKeysInByteOrder) {
  const PermissionTables& t = BuiltinPermissionTables();
  std::vector<std::string> keys;
  // Iterating the map gives keys in byte order, so comparing with the sorted list checks both
  // content and order.
  for (const auto& [key, grants] : t.allowed) {
    keys.push_back(key);
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_TRUE(grants[0].local) << key;
    // Exactly one window label and no webview labels: the grant covers the window "main" only.
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(grants[0].webviews.empty()) << key;
  }
  std::vector<std::string> sorted = kAllowed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(keys, sorted);
  EXPECT_EQ(keys.size(), 92u);
  // The built-in tables deny nothing. Refusal comes only from a command being absent from allowed.
  EXPECT_TRUE(t.denied.empty());
}

TEST(PermissionTablesTest, ManifestsHoldEveryCommandAsAllowAndDenyPairs) {
  struct Row {
    const char* group;
    size_t commands;
    size_t in_default;
  };
  // The in_default counts add up to 92, the size of allowed: 8+4+5+22+8+1+12+4+28. The command
  // counts add up to 165, which is 92 allowed plus 73 refused.
  const Row rows[] = {{"core:app", 16, 8},  {"core:event", 4, 4},      {"core:image", 5, 5},
                      {"core:menu", 22, 22}, {"core:path", 8, 8},      {"core:resources", 1, 1},
                      {"core:tray", 12, 12}, {"core:webview", 18, 4}, {"core:window", 79, 28}};
  const PermissionTables& t = BuiltinPermissionTables();
  // Ten manifests: the nine groups in rows plus the bare "core" group, which is checked after the
  // loop.
  ASSERT_EQ(t.manifests.size(), 10u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.group);
    auto it = t.manifests.find(row.group);
    ASSERT_NE(it, t.manifests.end());
    const PermissionManifest& m = it->second;
    EXPECT_EQ(m.commands.size(), row.commands);
    EXPECT_EQ(m.default_set.size(), row.in_default);
    ASSERT_EQ(m.permissions.size(), 2 * row.commands);
    for (size_t i = 0; i < m.commands.size(); ++i) {
      std::string dashed = m.commands[i];
      // Each command maps to a pair of permissions: is_maximized becomes allow-is-maximized, then
      // deny-is-maximized, at positions 2i and 2i+1.
      std::replace(dashed.begin(), dashed.end(), '_', '-');
      EXPECT_EQ(m.permissions[2 * i], "allow-" + dashed);
      EXPECT_EQ(m.permissions[2 * i + 1], "deny-" + dashed);
    }
    // A default set holds only allow- permissions.
    for (const auto& p : m.default_set) EXPECT_EQ(p.rfind("allow-", 0), 0u) << p;
    EXPECT_EQ(ExpandPermission(t, std::string(row.group) + ":default").size(), row.in_default);
  }
  const PermissionManifest& core = t.manifests.at("core");
  EXPECT_TRUE(core.commands.empty());
  // The bare "core" group has no commands. Its default set only refers to the nine group defaults,
  // in this order.
  EXPECT_EQ(core.default_set,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(PermissionTablesTest, KnownButUngrantedCommandsAreTheRefusedOnes) {
  const PermissionTables& t = BuiltinPermissionTables();
  std::set<std::string> known;
  for (const auto& [group, m] : t.manifests) {
    // BuiltinCommandKey turns a group and a command into the key form the two lists use, such as
    // plugin:window|close.
    for (const auto& c : m.commands) known.insert(BuiltinCommandKey(group, c));
  }
  std::set<std::string> refused;
  for (const auto& key : known) {
    if (!t.allowed.count(key)) refused.insert(key);
  }
  EXPECT_EQ(refused, std::set<std::string>(kRefused.begin(), kRefused.end()));
  EXPECT_EQ(refused.size(), 73u);
}

TEST(PermissionExpansionTest, ReferencesExpandThroughSetsAndPermissions) {
  const PermissionTables& t = BuiltinPermissionTables();
  // core:default expands through the nine group defaults to all 92 granted commands.
  EXPECT_EQ(ExpandPermission(t, "core:default").size(), 92u);
  EXPECT_EQ(ExpandPermission(t, "core:window:allow-is-maximized"),
            std::vector<std::string>{"plugin:window|is_maximized"});
  EXPECT_EQ(ExpandPermission(t, "core:window:allow-close"), std::vector<std::string>{"plugin:window|close"});
  // A deny- permission expands to no command, as do an unknown group, an unknown permission and a
  // reference with no group at all.
  EXPECT_TRUE(ExpandPermission(t, "core:window:deny-close").empty());
  EXPECT_TRUE(ExpandPermission(t, "core:fs:default").empty());
  EXPECT_TRUE(ExpandPermission(t, "core:window:allow-nothing").empty());
  EXPECT_TRUE(ExpandPermission(t, "nonsense").empty());
}

TEST(CheckBuiltinCommandTest, EveryGrantedCommandRunsOnlyForTheMainWindowsOwnPages) {
  for (const auto& name : kAllowed) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(CheckBuiltinCommand(name, "main", true).ok());
    // The label must match "main" exactly: a different case, trailing space, extra suffix, the
    // empty label and "*" are all refused.
    for (const char* label : {"other", "", "Main", "main ", "mainx", "*"}) {
      Status s = CheckBuiltinCommand(name, label, true);
      EXPECT_FALSE(s.ok()) << label;
      EXPECT_EQ(s.message(), AclText(name));
    }
    // The right window is still refused when the page is not local, with the same message.
    Status remote = CheckBuiltinCommand(name, "main", false);
    EXPECT_FALSE(remote.ok());
    EXPECT_EQ(remote.message(), AclText(name));
  }
}

TEST(CheckBuiltinCommandTest, RefusedAndUnknownCommandsNameTheCallInTheRejection) {
  std::vector<std::string> names = kRefused;
  // Near-misses of granted keys are refused too: a trailing space, uppercase, a missing command, a
  // missing plugin name, an extra core: segment and a missing plugin: prefix.
  for (const char* extra : {"plugin:window|nope", "plugin:fs|read_file", "plugin:window|", "plugin:|title",
                            "plugin:window", "plugin:core:window|title", "plugin:window|title ",
                            "plugin:Window|title", "window|title", "db_open", ""}) {
    names.push_back(extra);
  }
  for (const auto& name : names) {
    Status s = CheckBuiltinCommand(name, "main", true);
    EXPECT_FALSE(s.ok()) << name;
    EXPECT_EQ(s.message(), AclText(name));
  }
}

TEST(CheckCommandTest, DeniedEntryOverridesAnAllowedOne) {
  // A copy of the built-in tables, so adding a denial here leaves the shared tables untouched.
  PermissionTables t = BuiltinPermissionTables();
  CommandGrant main_window;
  main_window.windows = {"main"};
  // The denial's grant matches the same window the allowed grant does.
  t.denied["plugin:window|title"] = {main_window};
  EXPECT_FALSE(CheckCommand(t, "plugin:window|title", "main", true).ok());
  // Only the denied key is affected. Other granted commands still pass.
  EXPECT_TRUE(CheckCommand(t, "plugin:window|is_maximized", "main", true).ok());
}

}  // namespace
}  // namespace vendoria::app
