// Opening one database file as a connection of the registry.
#pragma once

#include <string>

#include "shell/common/desktop_state.h"
#include "shell/common/status.h"

namespace vendoria::db {

// Opens (creating when absent) the file at `path` read-write, with URI names,
// no per-connection mutex (every use is under the connection map's lock),
// extended result codes and a 10 s busy timeout. Fails with SQLite's text;
// for a file that cannot be opened, that text, ": " and the path; with the
// path alone when SQLite gave no handle. Nothing stays open on failure.
Result<SqliteConnection> OpenConnection(const std::string& path);

// Creates `dir` with every missing parent; an existing folder is fine.
// Fails with the system's text of the error.
Status CreateFolders(const std::filesystem::path& dir);

}  // namespace vendoria::db
