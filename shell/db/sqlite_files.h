// The files SQLite opens by itself once a database is open: its rollback
// journal, write-ahead log and shared-memory index, temporary files,
// attached databases, and the folder it syncs after making or removing one.
#pragma once

#include "shell/common/status.h"

namespace vendoria::db {

// From the first call on, every file that SQLite's default VFS opens, in the
// whole process, is opened as OpenSqliteFile says: a FIFO, socket or device
// found at a database's side-file names after the database was opened fails
// the statement at once ("unable to open database file") instead of holding
// it, and the connection map's lock with it, for good. Later calls do
// nothing. Call it before the first connection is opened. Fails, each time,
// with SQLite's text when the VFS does not let its open be replaced.
Status GuardSqliteFileOpens();

// The open(2) the guard gives SQLite, with open(2)'s arguments and answer.
// Only a regular file at `path` is opened, never a link at that name, and
// without waiting on it (a FIFO or a device would hold open(2) or the reads
// after it); a FIFO, socket or device fails with ENXIO, a folder with
// EISDIR and a link with ELOOP, other failures keep open(2)'s errno. The
// exceptions are SQLite's read-only opens of what it names itself, which it
// makes without O_NOFOLLOW: the folder it syncs (links followed), its
// randomness source and its placeholder for a low descriptor. The
// descriptor comes back close-on-exec, in the blocking mode asked for.
int OpenSqliteFile(const char* path, int flags, int mode);

}  // namespace vendoria::db
