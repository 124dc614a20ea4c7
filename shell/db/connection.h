// Opening one database file as a connection of the registry.
#pragma once

#include <string>

#include "shell/common/desktop_state.h"
#include "shell/common/status.h"

namespace vendoria::db {

// Opens (creating when absent) the file at `path` read-write, with URI names,
// refusing a link at that name, no per-connection mutex (every use is under the connection map's lock),
// extended result codes and a 10 s busy timeout. The FTS3 tokenizer function
// and extension loading are off, and statements calling fts3_tokenizer do not
// compile. Every file SQLite opens later, for this connection or another,
// must be a regular file (GuardSqliteFileOpens). Fails with SQLite's text;
// for a file that cannot be opened, that text, ": " and the path; with the
// path alone when SQLite gave no handle. Nothing stays open on failure.
Result<SqliteConnection> OpenConnection(const std::string& path);

// Creates `dir` with every missing parent, each with mode 0700 whatever the
// umask; an existing folder of the user's own loses any access of others.
// Fails with the system's text of the error.
Status CreateFolders(const std::filesystem::path& dir);

// Makes the database file at `path`, when it is missing, with mode 0600
// whatever the umask: SQLite gives its -wal, -shm and journal files the
// database file's mode, so they are private too. An existing file of the
// user's own (and those beside it) loses any access of others. False when
// anything but a regular file stands at `path` or at the names of SQLite's
// -wal, -shm and journal files: a link (never followed), a folder, a FIFO, a
// socket or a device; such a database must not be opened. Other failures
// are left for the opening of the database to report.
bool PrepareDatabaseFile(const std::filesystem::path& path);

}  // namespace vendoria::db
