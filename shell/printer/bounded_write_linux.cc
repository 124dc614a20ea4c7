/*
 * Implements the bounded write on Linux. Each attempt writes as much as the descriptor takes. On
 * EAGAIN the loop waits for POLLOUT until a single deadline, which moves forward only on progress.
 * Progress means bytes accepted by a write or, when a queue reader is given, bytes that have left
 * the output queue, counted against the running write total.
 */
#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "shell/common/fd_io.h"
#include "shell/printer/bounded_write.h"

namespace vendoria::printer {
namespace {

constexpr int kQueuePollMs = 100;

}  // namespace

ssize_t OutputQueueBytes(int fd) {
  int held = 0;
  return ioctl(fd, TIOCOUTQ, &held) == 0 ? held : -1;
}

TransferEnd WriteWithinStallLimit(int fd, std::string_view bytes, int stall_limit_ms, WriteSome write_some,
                                  QueuedBytes queued) {
  using Clock = std::chrono::steady_clock;
  const auto limit = std::chrono::milliseconds(stall_limit_ms);
  auto deadline = Clock::now() + limit;
  uint64_t written = 0;
  uint64_t taken = 0;  // with `queued`: written and gone from the queue
  while (!bytes.empty()) {
    ssize_t n = write_some(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      written += static_cast<uint64_t>(n);
      if (queued == nullptr) deadline = Clock::now() + limit;
      continue;
    }
    if (n == 0) return {TransferEnd::kWroteNothing, 0};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {TransferEnd::kFailed, errno};
    auto wake = deadline;
    // With a queue reader, the wait is cut to 100 ms, so the queue is sampled even while the
    // descriptor stays full.
    if (queued != nullptr) wake = std::min(deadline, Clock::now() + std::chrono::milliseconds(kQueuePollMs));
    int ready = WaitForFd(fd, POLLOUT, wake);
    if (ready < 0) return {TransferEnd::kFailed, errno};
    if (queued != nullptr) {
      ssize_t held = queued(fd);
      if (held < 0) return {TransferEnd::kFailed, errno};
      // Example: 4000 written and 1500 held gives 2500 gone. The min keeps the subtraction from
      // wrapping if held reports more than written.
      uint64_t gone = written - std::min<uint64_t>(written, static_cast<uint64_t>(held));
      if (gone > taken) {
        taken = gone;
        deadline = Clock::now() + limit;
        continue;
      }
    } else if (ready == 0) {
      return {TransferEnd::kNoProgress, 0};
    }
    // Room found only once the whole limit has gone by is no progress within
    // it: some terminals make room without waking the writer.
    if (Clock::now() >= deadline) return {TransferEnd::kNoProgress, 0};
  }
  return {TransferEnd::kDone, 0};
}

}  // namespace vendoria::printer
