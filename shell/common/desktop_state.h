// The shell's shared state, handed to every database, vault and HTTP command
// as `desktop`. Built once by the setup step (or a harness); its fields never
// change afterwards, only what the two mutexes guard and the HTTP client's pool.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct sqlite3;

namespace vendoria {

namespace http {
class Client;
}

// Closes a SQLite connection (sqlite3_close_v2).
struct SqliteCloser {
  void operator()(sqlite3* db) const noexcept;
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteCloser>;

// The open databases by name (exact bytes), under one mutex held for the
// whole of each database command.
struct ConnectionMap {
  std::mutex mu;
  std::map<std::string, SqliteConnection> open;
};

struct DesktopState {
  std::filesystem::path databases_dir;
  ConnectionMap connections;
  std::filesystem::path vault_path;
  std::mutex vault_lock;
  std::shared_ptr<http::Client> http_client;  // may be empty where no client was built
};

// A per-user base folder: the environment variable `xdg_variable` when it
// holds an absolute path, else `home_fallback` under $HOME. Creates nothing.
// Returns an empty path when neither can be found.
std::filesystem::path UserBaseDir(const char* xdg_variable, const char* home_fallback);

// The user's data folder for this program: XDG_DATA_HOME (else
// ~/.local/share) joined with the identifier. Creates nothing.
// Returns an empty path when no home folder can be found.
std::filesystem::path DefaultDataDir();

// The web view's own storage (the page's local storage and the engine's
// other lasting data): XDG_DATA_HOME (else ~/.local/share) joined with the
// identifier and ".webview", a folder of its own beside the data folder, so
// that a start that stores nothing leaves the data folder absent. Storage
// that an earlier version kept in the data folder's "webview" is moved
// there first; the folder is made (0700) when missing, and it and everything
// in it lose any access of others. Returns an empty path when no home folder
// can be found.
std::filesystem::path PrepareWebViewDataDir();

// The web view's cache (the engine's disk cache and its HSTS list
// hsts-storage.sqlite): XDG_CACHE_HOME (else ~/.cache) joined with the
// identifier and "webview". Made (0700) when missing; the identifier's cache
// folder and everything in it lose any access of others an earlier version
// left them. Returns an empty path when no home folder can be found.
std::filesystem::path PrepareWebViewCacheDir();

// Builds the state's paths under `data_dir`: databases_dir and vault_path.
// Creates no file or folder. The HTTP client is left empty.
std::unique_ptr<DesktopState> MakeDesktopState(const std::filesystem::path& data_dir);

}  // namespace vendoria
