#include "shell/db/connection.h"

#include <sqlite3.h>

#include "shell/db/statement.h"

namespace vendoria::db {
namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
static_assert(kOpenFlags == 0x2008046);
constexpr int kBusyTimeoutMs = 10000;

// The SQLite build this program is made for has foreign keys and recursive
// triggers on by default (and synchronous FULL, which the system library
// already has). The system library lacks the first two, so they are given to
// every new connection as library configuration: an automatic extension,
// registered once, that the library runs inside each open before the
// connection is handed out. Neither setting reads the database file.
int ApplyBuildDefaults(sqlite3* db, char** error, const sqlite3_api_routines*) {
  int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA recursive_triggers = ON", nullptr, nullptr, error);
  return rc;
}

int InstallBuildDefaults() {
  static const int rc = sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(&ApplyBuildDefaults));
  return rc;
}

}  // namespace

Result<SqliteConnection> OpenConnection(const std::string& path) {
  int rc = InstallBuildDefaults();
  if (rc != SQLITE_OK) return Result<SqliteConnection>::Error(SqliteErrorText(nullptr, rc));
  // A link, FIFO, socket, device or folder at the database's own name (or
  // at its companions' names) is refused as a file that cannot be opened
  // (SQLite's NOFOLLOW would refuse a link anywhere on the path, the user's
  // home included).
  if (!PrepareDatabaseFile(path)) {
    return Result<SqliteConnection>::Error(SqliteErrorText(nullptr, SQLITE_CANTOPEN) + ": " + path);
  }
  sqlite3* raw = nullptr;
  rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
  SqliteConnection connection(raw);
  if (rc != SQLITE_OK) {
    if (raw == nullptr) return Result<SqliteConnection>::Error(path);
    std::string message = SqliteErrorText(raw, rc);
    if ((rc & 0xff) == SQLITE_CANTOPEN) message += ": " + path;
    return Result<SqliteConnection>::Error(std::move(message));
  }
  rc = sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  if (rc != SQLITE_OK) return Result<SqliteConnection>::Error(SqliteErrorText(raw, rc));
  return connection;
}

}  // namespace vendoria::db
