// The application context: everything the program fixes at build time,
// built once on the start-up thread and read-only afterwards.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app/assets.h"
#include "shell/app/window_icon.h"
#include "shell/common/app_identity.h"

namespace vendoria::app {

// One window of the configuration. Sizes are logical pixels.
struct WindowConfig {
  std::string label = "main";
  bool create = true;  // opened by the framework at start
  std::string url = "index.html";
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = false;
  bool maximized = false;
};

struct AppConfig {
  std::string identifier;
  std::vector<WindowConfig> windows;
};

struct Context {
  AppConfig config;
  PackageInfo package;
  std::optional<RgbaImage> default_window_icon;
  std::shared_ptr<const AssetSource> assets;
};

// The program's one window, "main", as the program configures it.
WindowConfig MainWindowConfig();

// Fills the context from the fixed configuration and `assets`.
Context build_context(std::shared_ptr<const AssetSource> assets);

}  // namespace vendoria::app
