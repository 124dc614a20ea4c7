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

ssize_t TakesAll(int, const char*, size_t size) { return static_cast<ssize_t>(size); }
ssize_t QueryFails(int) {
  errno = ENOTCONN;
  return -1;
}
// More than this transfer wrote (bytes of an earlier one), draining.
ssize_t HoldsMoreThanWritten(int) {
  static std::atomic<ssize_t> held{1 << 30};
  return held--;
}
ssize_t Empty(int) { return 0; }

// The queue's count is the system's word: one that cannot be had fails the
// transfer, and one larger than what this transfer wrote is no intake.
TEST(BoundedWrite, QueueThatCannotBeReadOrHoldsMoreThanWrittenIsNoIntake) {
  UniqueFd fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  give_up_at = (Clock::now() + std::chrono::seconds(5)).time_since_epoch().count();
  TransferEnd failed = WriteWithinStallLimit(fd.get(), "ticket", 300, AlwaysFull, QueryFails);
  EXPECT_EQ(failed.kind, TransferEnd::kFailed);
  EXPECT_EQ(failed.error, ENOTCONN);
  EXPECT_EQ(WriteWithinStallLimit(fd.get(), "ticket", 300, AlwaysFull, HoldsMoreThanWritten).kind,
            TransferEnd::kNoProgress);
  EXPECT_EQ(WriteWithinStallLimit(fd.get(), "ticket", 300, TakesAll, Empty).kind, TransferEnd::kDone);
}

}  // namespace
}  // namespace vendoria::printer
