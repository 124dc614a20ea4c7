/*
 * Lifts the soft open-file limit to the hard one; a failed read leaves it unchanged.
 */
#include <sys/resource.h>

#include "shell/common/fd_limit.h"

namespace vendoria {

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace vendoria
