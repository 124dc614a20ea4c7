/*
 * Works out the per-user folders for data and web view files from the XDG variables, with $HOME
 * fallbacks, and builds the shared DesktopState. Web view folders are created owner-only and
 * tightened. The data folder and the state's paths are only computed.
 */
#include "shell/common/desktop_state.h"

#include <sqlite3.h>

#include <cstdlib>

#include "shell/common/app_identity.h"
#include "shell/common/private_files.h"

namespace vendoria {

void SqliteCloser::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

std::filesystem::path UserBaseDir(const char* xdg_variable, const char* home_fallback) {
  const char* xdg = std::getenv(xdg_variable);
  // A relative or empty XDG value is ignored and $HOME is used instead.
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  // Without a home folder, callers get an empty path and skip their folder.
  if (!home || !*home) return {};
  return std::filesystem::path(home) / home_fallback;
}

std::filesystem::path DefaultDataDir() {
  std::filesystem::path base = UserBaseDir("XDG_DATA_HOME", ".local/share");
  if (base.empty()) return {};
  return base / std::string(kIdentifier);
}

std::filesystem::path PrepareWebViewDataDir() {
  const std::filesystem::path data_dir = DefaultDataDir();
  if (data_dir.empty()) return {};
  std::filesystem::path dir = data_dir;
  // Appending to the name rather than joining a path gives a sibling folder,
  // ".../com.bramwick.vendoria.webview".
  dir += ".webview";
  std::error_code ec;
  const std::filesystem::path earlier = data_dir / "webview";
  // Moves only a real directory (symlinks are not followed) and only when nothing exists at the
  // new name, so existing storage is never overwritten.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(earlier, ec)) &&
      !std::filesystem::exists(std::filesystem::symlink_status(dir, ec))) {
    std::filesystem::rename(earlier, dir, ec);  // on failure the page starts with empty storage
  }
  MakePrivateDirectories(dir);  // else the engine makes it
  RestrictTreeToOwner(dir);      // what an earlier version or the engine left open
  return dir;
}

std::filesystem::path PrepareWebViewCacheDir() {
  const std::filesystem::path base = UserBaseDir("XDG_CACHE_HOME", ".cache");
  if (base.empty()) return {};
  const std::filesystem::path own = base / std::string(kIdentifier);
  const std::filesystem::path dir = own / "webview";
  MakePrivateDirectories(dir);  // else the engine makes it under the umask
  // Tightens the whole identifier cache folder, not just webview, so files left beside it lose
  // others' access too.
  RestrictTreeToOwner(own);
  return dir;
}

std::unique_ptr<DesktopState> MakeDesktopState(const std::filesystem::path& data_dir) {
  auto state = std::make_unique<DesktopState>();
  state->databases_dir = data_dir / "databases";
  state->vault_path = data_dir / "secrets.bin";
  return state;
}

}  // namespace vendoria
