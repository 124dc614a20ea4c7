#include "shell/common/desktop_state.h"

#include <sqlite3.h>

#include <cstdlib>

#include "shell/common/app_identity.h"

namespace vendoria {

void SqliteCloser::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

std::filesystem::path UserBaseDir(const char* xdg_variable, const char* home_fallback) {
  const char* xdg = std::getenv(xdg_variable);
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  return std::filesystem::path(home) / home_fallback;
}

std::filesystem::path DefaultDataDir() {
  std::filesystem::path base = UserBaseDir("XDG_DATA_HOME", ".local/share");
  if (base.empty()) return {};
  return base / std::string(kIdentifier);
}

std::unique_ptr<DesktopState> MakeDesktopState(const std::filesystem::path& data_dir) {
  auto state = std::make_unique<DesktopState>();
  state->databases_dir = data_dir / "databases";
  state->vault_path = data_dir / "secrets.bin";
  return state;
}

}  // namespace vendoria
