#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "shell/web_extension/sealed_text.h"

namespace vendoria::wire {
namespace {

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Reads exactly `n` bytes of `fd` from `offset`: the file cannot shrink, so
// fewer is an error.
Result<size_t> ReadFully(int fd, size_t offset, char* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Result<size_t>::Error(SystemError("pread"));
    if (got == 0) return Result<size_t>::Error("reply file ended early");
    done += static_cast<size_t>(got);
  }
  return n;
}

}  // namespace

Result<UniqueFd> SealText(std::string_view text) {
  using R = Result<UniqueFd>;
  UniqueFd fd(memfd_create("vendoria-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) return R::Error(SystemError("memfd_create"));
  // Writing (rather than filling a mapping) spares a page fault a page, and
  // taking the whole size first spares the write taking it a page at a time
  // (when that fails, the write still takes what it needs).
  while (fallocate(fd.get(), 0, 0, static_cast<off_t>(text.size() + 1)) != 0 && errno == EINTR) {
  }
  for (std::string_view rest(text.data(), text.size() + 1); !rest.empty();) {
    ssize_t n = write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return R::Error(SystemError("write"));
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    return R::Error(SystemError("F_ADD_SEALS"));
  }
  return fd;
}

Result<SealedTextFile> SealedTextFile::Open(int fd) {
  using R = Result<SealedTextFile>;
  int seals = fcntl(fd, F_GET_SEALS);
  constexpr int kNeeded = F_SEAL_WRITE | F_SEAL_SHRINK;
  if (seals < 0 || (seals & kNeeded) != kNeeded) return R::Error("reply file is not sealed");
  struct stat st;
  if (fstat(fd, &st) != 0) return R::Error(SystemError("fstat"));
  if (st.st_size < 1) return R::Error("reply file is empty");
  char end = 1;
  Result<size_t> read = ReadFully(fd, static_cast<size_t>(st.st_size) - 1, &end, 1);
  if (!read.ok()) return R::Error(read.error());
  if (end != '\0') return R::Error("reply file does not end with a NUL byte");
  return SealedTextFile(fd, static_cast<size_t>(st.st_size) - 1);
}

Result<size_t> SealedTextFile::Read(size_t offset, char* out, size_t n) const {
  if (offset >= size_) return size_t{0};
  return ReadFully(fd_, offset, out, std::min(n, size_ - offset));
}

}  // namespace vendoria::wire
