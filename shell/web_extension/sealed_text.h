// A text in a sealed anonymous memory file: written once by one process and
// read by the other, which can rely on its size and bytes not changing under
// it. Large replies and large call bodies travel this way instead of being
// copied through the message channel; both directions use the same checks.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "shell/common/status.h"
#include "shell/common/unique_fd.h"

namespace vendoria::wire {

// A new memory file holding `text` and one NUL byte, sealed against writes,
// growing, shrinking and further seals.
Result<UniqueFd> SealText(std::string_view text);

// A file made by SealText, read in pieces rather than mapped: on virtual
// machines the first touch of each page of a new mapping can cost more than
// copying the page, while a read copies into memory the reader has touched.
class MappedText;
class SealedTextFile {
 public:
  // Reads `fd` (not taken over, and kept open by the caller while this is
  // used); refuses a descriptor that is not a memory file, a file that is
  // not sealed against writes, shrinking and growing, or one whose last
  // byte is not NUL.
  static Result<SealedTextFile> Open(int fd);

  // The text's size, without the NUL byte.
  size_t size() const { return size_; }

  // Reads up to `n` bytes of the text from `offset` into `out`; the number
  // read, fewer only at the end of the text.
  Result<size_t> Read(size_t offset, char* out, size_t n) const;

  // The whole text mapped read-only; the mapping outlives the descriptor.
  Result<MappedText> Map() const;

 private:
  SealedTextFile(int fd, size_t size) : fd_(fd), size_(size) {}
  int fd_;
  size_t size_;  // without the NUL byte
};

// A read-only mapping of a sealed text, unmapped when destroyed.
class MappedText {
 public:
  MappedText(MappedText&& other) noexcept
      : mapping_(std::exchange(other.mapping_, nullptr)), length_(other.length_), size_(other.size_) {}
  MappedText& operator=(MappedText&&) = delete;
  MappedText(const MappedText&) = delete;
  ~MappedText();

  // The text, without its NUL byte.
  std::string_view text() const { return {static_cast<const char*>(mapping_), size_}; }

 private:
  friend class SealedTextFile;
  MappedText(void* mapping, size_t length, size_t size) : mapping_(mapping), length_(length), size_(size) {}
  void* mapping_;
  size_t length_;  // mapped, the NUL byte included
  size_t size_;
};

}  // namespace vendoria::wire
