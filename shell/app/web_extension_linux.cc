/*
 * Finds the bridge's web-process module next to the running executable and loads it once at
 * start-up, to check that it loads and exports its entry point.
 */
#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "shell/app/web_extension.h"

namespace vendoria::app {

std::string WebExtensionFolder() {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "lib/vendoria";
  // For example, /opt/v/bin/vendoria gives /opt/v/lib/vendoria. The relative fallback above
  // resolves against the working directory.
  return (program.parent_path() / ".." / "lib" / "vendoria").lexically_normal().string();
}

Status CheckWebExtension(const std::string& folder) {
  std::string path = folder + "/" + std::string(kWebExtensionFile);
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* reason = dlerror();
    return Status::Error("cannot load the web extension " + path + ": " + (reason ? reason : "unknown error"));
  }
  bool has_entry = dlsym(module, "webkit_web_extension_initialize_with_user_data") != nullptr;
  // The module is loaded only to be checked, so it is closed again right after the lookup.
  dlclose(module);
  if (!has_entry) return Status::Error("the web extension " + path + " has no entry point");
  return Status::Ok();
}

}  // namespace vendoria::app
