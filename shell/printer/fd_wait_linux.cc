/*
 * Polls one descriptor, restarting after EINTR with only the time still left, so signals never
 * stretch the total wait.
 */
#include "shell/printer/fd_wait_linux.h"

#include <errno.h>
#include <poll.h>

#include <chrono>

namespace vendoria::printer {

int WaitForFd(int fd, short events, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, events, 0};
    // A deadline already passed polls with 0: one check without blocking.
    int r = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace vendoria::printer
