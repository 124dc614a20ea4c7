// Moving a ticket through a non-blocking descriptor without ever waiting
// longer than a fixed time for progress: a printer that keeps taking bytes,
// however slowly, gets them all; one that stops taking them ends the
// transfer once the limit has passed since the last byte it took.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace vendoria::printer {

// How a bounded transfer ended.
struct TransferEnd {
  enum Kind {
    kDone,          // every byte taken
    kNoProgress,    // no byte taken for the whole limit
    kWroteNothing,  // a write call reported 0 bytes
    kFailed,        // a write call or the wait failed with `error`
  };
  Kind kind = kDone;
  int error = 0;
};

// One non-blocking write attempt: bytes taken, or -1 with errno (EAGAIN when
// nothing fits now).
using WriteSome = ssize_t (*)(int fd, const char* data, size_t size);

// Writes all of `bytes` to `fd` with `write_some`, waiting for the
// descriptor to become writable between attempts. The wait for progress is
// one deadline, moved on only when bytes are taken: wake-ups that take
// nothing and signals do not stretch it.
TransferEnd WriteWithinStallLimit(int fd, std::string_view bytes, int stall_limit_ms, WriteSome write_some);

}  // namespace vendoria::printer
