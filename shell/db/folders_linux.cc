// The databases folder and database files on the file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/common/private_files.h"
#include "shell/db/connection.h"

namespace vendoria::db {
namespace {

// The database file and the files SQLite keeps beside it.
constexpr const char* kSqliteFileSuffixes[] = {"", "-wal", "-shm", "-journal"};

}  // namespace

Status CreateFolders(const std::filesystem::path& dir) {
  Status s = MakePrivateDirectories(dir);
  // A folder an earlier version made under an open umask is closed now.
  if (s.ok()) RestrictToOwner(dir);
  return s;
}

bool PrepareDatabaseFile(const std::filesystem::path& path) {
  // SQLite opens the database and the files it keeps beside it with
  // blocking calls and reads them to their end: a FIFO there would hold the
  // command (and the connection map with it) for good, a device would feed
  // it endless or vanishing bytes, and a link would carry its writes
  // elsewhere. Only regular files (or no file) are accepted at these names,
  // beside a new database as beside an existing one.
  for (const char* suffix : kSqliteFileSuffixes) {
    struct stat st;
    if (::lstat((path.string() + suffix).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);  // whatever the umask took or left
    ::close(fd);
    return true;
  }
  // An existing database, and what SQLite keeps beside it, made by an
  // earlier version under an open umask.
  for (const char* suffix : kSqliteFileSuffixes) RestrictToOwner(path.string() + suffix);
  return true;
}

}  // namespace vendoria::db
