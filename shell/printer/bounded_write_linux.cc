#include <errno.h>
#include <poll.h>

#include <chrono>

#include "shell/common/fd_io.h"
#include "shell/printer/bounded_write.h"

namespace vendoria::printer {

TransferEnd WriteWithinStallLimit(int fd, std::string_view bytes, int stall_limit_ms, WriteSome write_some) {
  using Clock = std::chrono::steady_clock;
  const auto limit = std::chrono::milliseconds(stall_limit_ms);
  auto deadline = Clock::now() + limit;
  while (!bytes.empty()) {
    ssize_t n = write_some(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      deadline = Clock::now() + limit;
      continue;
    }
    if (n == 0) return {TransferEnd::kWroteNothing, 0};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {TransferEnd::kFailed, errno};
    int ready = WaitForFd(fd, POLLOUT, deadline);
    if (ready < 0) return {TransferEnd::kFailed, errno};
    // Room found only once the whole limit has gone by is no progress within
    // it: some terminals make room without waking the writer.
    if (ready == 0 || Clock::now() >= deadline) return {TransferEnd::kNoProgress, 0};
  }
  return {TransferEnd::kDone, 0};
}

}  // namespace vendoria::printer
