// Regular files only, opened without blocking on Linux.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "shell/common/regular_file.h"

namespace vendoria {

UniqueFd OpenRegularFile(const char* path, int flags, mode_t mode, int dir_fd, struct stat* status) {
  // O_NONBLOCK: opening a FIFO waits for its other end, and some devices
  // wait for a carrier, before open(2) even returns.
  UniqueFd fd(::openat(dir_fd, path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd.valid()) return fd;
  struct stat own;
  struct stat& st = status ? *status : own;
  int err = 0;
  if (::fstat(fd.get(), &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
  } else if ((flags & O_NONBLOCK) == 0) {
    int now = ::fcntl(fd.get(), F_GETFL);
    if (now < 0 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0) err = errno;
  }
  if (err != 0) {
    fd.Reset();
    errno = err;
  }
  return fd;
}

}  // namespace vendoria
