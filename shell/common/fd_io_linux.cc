/*
 * Wraps write and poll in POSIX loops that retry after signals, so callers see only whole writes
 * and waits bounded by a deadline.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "shell/common/fd_io.h"
#include "shell/common/text.h"

namespace vendoria {

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Error(OsErrorText(errno));
    }
    // A write that moves zero bytes would loop forever, so it ends the call.
    if (n == 0) return Status::Error(kWriteStalledText);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

int WaitForFd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, events, 0};
    // The time left is recomputed on each pass, so retries after EINTR do not extend the wait. A
    // deadline that has passed polls once with a zero timeout.
    int r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (r >= 0 || errno != EINTR) return r;
  }
}

int WaitForFd(int fd, short events, int timeout_ms) {
  return WaitForFd(fd, events, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
}

}  // namespace vendoria
