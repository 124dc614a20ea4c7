/*
 * Fills the buffer from getrandom, looping because one call may return fewer bytes than asked.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "shell/app/random.h"

namespace vendoria::app {

void FillRandom(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // An interrupted call is retried; any other failure ends the process.
      if (errno == EINTR) continue;
      std::perror("getrandom");
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace vendoria::app
