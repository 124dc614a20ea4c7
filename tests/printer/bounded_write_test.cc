// The bounded write against a descriptor that always reports room but whose
// writes never take a byte: the transfer ends as no progress once the limit
// has gone by, rather than waking and retrying for ever.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>

#include <atomic>
#include <chrono>

#include "shell/common/unique_fd.h"
#include "shell/printer/bounded_write.h"

namespace vendoria::printer {
namespace {

using Clock = std::chrono::steady_clock;

// When the write below stops refusing, so that a transfer that never ends
// by itself still returns (as a failure) and the test can say so.
std::atomic<Clock::rep> give_up_at{0};

ssize_t AlwaysFull(int, const char*, size_t) {
  errno = Clock::now().time_since_epoch().count() >= give_up_at.load() ? EIO : EAGAIN;
  return -1;
}

TEST(BoundedWrite, AlwaysWritableButNeverTakingEndsAsNoProgress) {
  UniqueFd always_writable(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(always_writable.valid());
  constexpr int kLimitMs = 300;
  const auto start = Clock::now();
  give_up_at = (start + std::chrono::seconds(5)).time_since_epoch().count();
  TransferEnd end = WriteWithinStallLimit(always_writable.get(), "ticket", kLimitMs, AlwaysFull);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(end.kind, TransferEnd::kNoProgress) << "error " << end.error;
  EXPECT_GE(took, kLimitMs / 1000.0);
  EXPECT_LT(took, 2.0);
}

}  // namespace
}  // namespace vendoria::printer
