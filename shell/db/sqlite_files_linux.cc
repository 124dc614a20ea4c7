// SQLite's opens on Linux, through the unix VFS's replaceable system calls.
#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>

#include <cstring>
#include <mutex>

#include "shell/common/regular_file.h"
#include "shell/db/sqlite_files.h"
#include "shell/db/statement.h"

namespace vendoria::db {
namespace {

// Devices that SQLite opens by name and that never block: the randomness
// source it seeds from, and what it puts on descriptors 0 to 2 when they are
// closed so that no database lands there.
bool IsSqliteOwnDevice(const char* path) {
  return std::strcmp(path, "/dev/urandom") == 0 || std::strcmp(path, "/dev/null") == 0;
}

}  // namespace

int OpenSqliteFile(const char* path, int flags, int mode) {
  // O_TMPFILE names the folder in which an unnamed file is made: a link to
  // that folder is followed as any folder on a path is.
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  UniqueFd file = OpenRegularFile(path, unnamed ? flags : flags | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (file.valid()) return file.Release();
  const int refused = errno;
  // SQLite asks for O_NOFOLLOW on every file it keeps: databases, journals,
  // logs and their indexes. It opens other things read-only, and names them
  // itself: the folder it syncs after making or removing a file there (a
  // link to it is followed, as anywhere on a path), and its devices.
  if ((flags & (O_ACCMODE | O_CREAT | O_NOFOLLOW)) == O_RDONLY) {
    int fd = -1;
    if (refused == EISDIR || refused == ELOOP) {
      // Only a folder: the kernel checks before it opens anything.
      fd = ::open(path, flags | O_DIRECTORY | O_CLOEXEC, mode);
    } else if (refused == ENXIO && IsSqliteOwnDevice(path)) {
      fd = ::open(path, flags | O_CLOEXEC, mode);
    }
    if (fd >= 0) return fd;
  }
  errno = refused;
  return -1;
}

Status GuardSqliteFileOpens() {
  static std::once_flag once;
  static int rc = SQLITE_OK;
  std::call_once(once, [] {
    // Every connection reads the table of calls without a lock: it changes
    // once, before the first connection is opened, and never again.
    rc = sqlite3_initialize();
    sqlite3_vfs* vfs = rc == SQLITE_OK ? sqlite3_vfs_find(nullptr) : nullptr;
    if (rc == SQLITE_OK && (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr)) rc = SQLITE_ERROR;
    if (rc == SQLITE_OK) {
      rc = vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&OpenSqliteFile));
    }
  });
  if (rc != SQLITE_OK) return Status::Error(SqliteErrorText(nullptr, rc));
  return Status::Ok();
}

}  // namespace vendoria::db
