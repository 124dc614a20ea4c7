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
    kFailed,        // a write call, the wait or the queue query failed with `error`
  };
  Kind kind = kDone;
  int error = 0;
};

// One non-blocking write attempt: bytes taken, or -1 with errno (EAGAIN when
// nothing fits now).
using WriteSome = ssize_t (*)(int fd, const char* data, size_t size);

// How many of the bytes written to `fd` it still holds, not yet taken by
// the other end; -1 with errno when it cannot tell.
using QueuedBytes = ssize_t (*)(int fd);

// The system's count of what `fd` still holds: on a TCP socket the bytes
// not yet sent or not yet acknowledged, on a terminal those not yet sent.
ssize_t OutputQueueBytes(int fd);

// Writes all of `bytes` to `fd` with `write_some`, waiting for the
// descriptor to become writable between attempts. The wait for progress is
// one deadline, moved on only when bytes are taken: wake-ups that take
// nothing and signals do not stretch it.
//
// Without `queued`, bytes count as taken once a write accepts them. With
// it, they count as taken once they have left the descriptor's own queue:
// a large send buffer then neither hides a printer that keeps reading (room
// in it is reported only after much has drained) nor counts as the
// printer's intake. The queue is looked at every 100 ms while the
// descriptor has no room, and a write is tried again each time.
TransferEnd WriteWithinStallLimit(int fd, std::string_view bytes, int stall_limit_ms, WriteSome write_some,
                                  QueuedBytes queued = nullptr);

}  // namespace vendoria::printer
