#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "shell/web_extension/sealed_text.h"

namespace vendoria::wire {
namespace {

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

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

Result<SealedTextView> SealedTextView::Map(int fd) {
  using R = Result<SealedTextView>;
  int seals = fcntl(fd, F_GET_SEALS);
  constexpr int kNeeded = F_SEAL_WRITE | F_SEAL_SHRINK;
  if (seals < 0 || (seals & kNeeded) != kNeeded) return R::Error("reply file is not sealed");
  struct stat st;
  if (fstat(fd, &st) != 0) return R::Error(SystemError("fstat"));
  if (st.st_size < 1) return R::Error("reply file is empty");
  size_t size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return R::Error(SystemError("mmap"));
  const char* data = static_cast<const char*>(map);
  if (data[size - 1] != '\0') {
    munmap(map, size);
    return R::Error("reply file does not end with a NUL byte");
  }
  return SealedTextView(data, size - 1);
}

SealedTextView::SealedTextView(SealedTextView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SealedTextView::~SealedTextView() {
  if (data_) munmap(const_cast<char*>(data_), size_ + 1);
}

}  // namespace vendoria::wire
