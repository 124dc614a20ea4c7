// Blocking helpers on one file descriptor: whole writes and bounded waits.
#pragma once

#include <chrono>
#include <string_view>

#include "shell/common/status.h"

namespace vendoria {

// The text of a write that moved no byte.
inline constexpr char kWriteStalledText[] = "failed to write whole buffer";

// Writes all of `bytes` to `fd`, retrying after signals and short writes.
// Fails with the system's text (OsErrorText), or with kWriteStalledText when
// a write moves nothing.
Status WriteAll(int fd, std::string_view bytes);

// Waits until `fd` reports one of the poll `events` or `deadline` passes;
// signals do not stretch the wait. 1 when it did, 0 when the time ran out,
// -1 with errno on failure.
int WaitForFd(int fd, short events, std::chrono::steady_clock::time_point deadline);
// The same with a wait of at most `timeout_ms` from now.
int WaitForFd(int fd, short events, int timeout_ms);

}  // namespace vendoria
