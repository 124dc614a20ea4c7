#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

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
    if (got == 0) return Result<size_t>::Error("file ended early");
    done += static_cast<size_t>(got);
  }
  return n;
}

// Copies a prefix of `bytes` into `fd` from offset 0 through a pipe, and
// says how long. The kernel then reads the text's pages through their
// physical addresses rather than through this process's mapping; on virtual
// machines with shadow page tables, reading through the mapping costs a
// fault for every page the kernel has not touched yet, which is most of a
// reply just written into fresh memory. The pipe is drained before each
// next step and closed before this returns, so nothing refers to `bytes`
// afterwards.
size_t CopyThroughPipe(int fd, std::string_view bytes) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return 0;
  UniqueFd from(ends[0]), into(ends[1]);
  fcntl(into.get(), F_SETPIPE_SZ, 1 << 20);  // fewer steps where allowed; the default works too
  size_t done = 0;
  while (done < bytes.size()) {
    iovec rest{const_cast<char*>(bytes.data() + done), bytes.size() - done};
    ssize_t in = vmsplice(into.get(), &rest, 1, 0);
    if (in < 0 && errno == EINTR) continue;
    if (in <= 0) break;
    for (auto left = static_cast<size_t>(in); left > 0;) {
      loff_t at = static_cast<loff_t>(done);
      ssize_t out = splice(from.get(), nullptr, fd, &at, left, 0);
      if (out < 0 && errno == EINTR) continue;
      if (out <= 0) return done;
      done += static_cast<size_t>(out);
      left -= static_cast<size_t>(out);
    }
  }
  return done;
}

}  // namespace

Result<UniqueFd> SealText(std::string_view text) {
  using R = Result<UniqueFd>;
  UniqueFd fd(memfd_create("vendoria-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) return R::Error(SystemError("memfd_create"));
  // Copying in (rather than filling a mapping) spares a page fault a page,
  // and taking the whole size first spares the copy taking it a page at a
  // time (when that fails, the copy still takes what it needs). What the
  // pipe does not carry is written.
  while (fallocate(fd.get(), 0, 0, static_cast<off_t>(text.size() + 1)) != 0 && errno == EINTR) {
  }
  auto write_at = [&fd](std::string_view bytes, size_t offset) {
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = pwrite(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  size_t piped = CopyThroughPipe(fd.get(), text);
  if (!write_at(text.substr(piped), piped) || !write_at(std::string_view("", 1), text.size())) {
    return R::Error(SystemError("write"));
  }
  if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    return R::Error(SystemError("F_ADD_SEALS"));
  }
  return fd;
}

Result<SealedTextFile> SealedTextFile::Open(int fd) {
  using R = Result<SealedTextFile>;
  // Only memory files carry seals: any other descriptor fails here.
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0) return R::Error("not a memory file");
  constexpr int kNeeded = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;
  if ((seals & kNeeded) != kNeeded) return R::Error("file is not sealed");
  struct stat st;
  if (fstat(fd, &st) != 0) return R::Error(SystemError("fstat"));
  if (!S_ISREG(st.st_mode)) return R::Error("not a memory file");
  if (st.st_size < 1) return R::Error("file is empty");
  // Pages never written would be allocated by whoever reads them, at the
  // reader's cost: a sender writes every byte it sends.
  off_t hole = lseek(fd, 0, SEEK_HOLE);
  if (hole >= 0 && hole < st.st_size) return R::Error("file has holes");
  char end = 1;
  Result<size_t> read = ReadFully(fd, static_cast<size_t>(st.st_size) - 1, &end, 1);
  if (!read.ok()) return R::Error(read.error());
  if (end != '\0') return R::Error("file does not end with a NUL byte");
  return SealedTextFile(fd, static_cast<size_t>(st.st_size) - 1);
}

Result<size_t> SealedTextFile::Read(size_t offset, char* out, size_t n) const {
  if (offset >= size_) return size_t{0};
  return ReadFully(fd_, offset, out, std::min(n, size_ - offset));
}

Result<MappedText> SealedTextFile::Map() const {
  // Populated at once: one call fills the page tables, rather than a fault
  // for every page as the reader goes.
  size_t length = size_ + 1;
  void* mapping = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd_, 0);
  if (mapping == MAP_FAILED) return Result<MappedText>::Error(SystemError("mmap"));
  return MappedText(mapping, length, size_);
}

MappedText::~MappedText() {
  if (mapping_) munmap(mapping_, length_);
}

}  // namespace vendoria::wire
