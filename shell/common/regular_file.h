// Opening a file that must be an ordinary file: a FIFO, a socket, a device
// or a folder at its name fails at once instead of blocking the caller or
// feeding it endless bytes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "shell/common/unique_fd.h"

namespace vendoria {

// Opens `path` (relative to the folder open as `dir_fd`) with `flags` (and
// `mode` when creating) without waiting on it, and keeps it only when it is
// a regular file. A folder fails with EISDIR, any other kind of file with
// ENXIO, as the kernel answers for a socket; other failures keep open(2)'s
// errno. Nothing opened here becomes a controlling terminal. The descriptor
// comes back in blocking mode; on failure it is invalid and errno is set.
// `st`, when given, receives the opened file's status.
UniqueFd OpenRegularFile(const char* path, int flags, mode_t mode = 0, int dir_fd = AT_FDCWD,
                         struct stat* st = nullptr);

}  // namespace vendoria
