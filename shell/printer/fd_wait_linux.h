// Waiting on one descriptor with a deadline that signals do not stretch.
#pragma once

namespace vendoria::printer {

// Waits until `fd` reports one of `events`, at most `timeout_ms` in all:
// 1 when it did, 0 when the time ran out, -1 with errno on failure.
int WaitForFd(int fd, short events, int timeout_ms);

}  // namespace vendoria::printer
