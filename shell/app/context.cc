/*
 * Builds the fixed application context: the identifier, package info, default icon, the given
 * asset source, and one window config for "main" that the setup hook opens instead of the
 * framework.
 */
#include "shell/app/context.h"

namespace vendoria::app {

WindowConfig MainWindowConfig() {
  WindowConfig w;
  w.label = "main";
  w.create = false;  // the setup hook opens it
  w.url = "index.html";
  w.title = "Bramwick Vendoria";
  w.width = 1280;
  w.height = 800;
  w.min_width = 900;
  w.min_height = 600;
  w.center = true;
  w.maximized = true;
  return w;
}

Context build_context(std::shared_ptr<const AssetSource> assets) {
  Context c;
  c.config.identifier = std::string(kIdentifier);
  c.config.windows.push_back(MainWindowConfig());
  c.assets = std::move(assets);
  c.default_window_icon = LoadDefaultWindowIcon();
  c.package = MakePackageInfo();
  return c;
}

}  // namespace vendoria::app
