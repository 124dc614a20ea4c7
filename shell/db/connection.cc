#include "shell/db/connection.h"

#include <sqlite3.h>

#include "shell/db/sqlite_files.h"
#include "shell/db/statement.h"

namespace vendoria::db {
namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
static_assert(kOpenFlags == 0x2008046);
constexpr int kBusyTimeoutMs = 10000;

// The page's SQL must not reach the program's memory. The FTS3 tokenizer
// function hands out and takes raw pointers, and loaded extensions are native
// code: both are switched off on every connection, whatever the library's
// build says. SQLite still lets a bound parameter name or register a
// tokenizer (it takes bound values as the application's own), and the page
// chooses the bound values here: so statements that call the function are
// refused when they are compiled.
int RefuseTokenizerFunction(void*, int action, const char*, const char* function, const char*, const char*) {
  if (action == SQLITE_FUNCTION && function != nullptr && sqlite3_stricmp(function, "fts3_tokenizer") == 0) {
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

int CloseOffNativeAccess(sqlite3* db) {
  int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_set_authorizer(db, &RefuseTokenizerFunction, nullptr);
  return rc;
}

}  // namespace

Result<SqliteConnection> OpenConnection(const std::string& path) {
  // What stands at these names now is checked below; what SQLite opens
  // later, beside this database or any other, is checked as it opens it.
  Status guarded = GuardSqliteFileOpens();
  if (!guarded.ok()) return Result<SqliteConnection>::Error(guarded.message());
  // A link, FIFO, socket, device or folder at the database's own name (or
  // at its companions' names) is refused as a file that cannot be opened
  // (SQLite's NOFOLLOW would refuse a link anywhere on the path, the user's
  // home included).
  if (!PrepareDatabaseFile(path)) {
    return Result<SqliteConnection>::Error(SqliteErrorText(nullptr, SQLITE_CANTOPEN) + ": " + path);
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
  SqliteConnection connection(raw);
  if (rc != SQLITE_OK) {
    if (raw == nullptr) return Result<SqliteConnection>::Error(path);
    std::string message = SqliteErrorText(raw, rc);
    if ((rc & 0xff) == SQLITE_CANTOPEN) message += ": " + path;
    return Result<SqliteConnection>::Error(std::move(message));
  }
  rc = CloseOffNativeAccess(raw);
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  if (rc != SQLITE_OK) return Result<SqliteConnection>::Error(SqliteErrorText(raw, rc));
  return connection;
}

}  // namespace vendoria::db
