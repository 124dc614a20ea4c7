// A text in a sealed anonymous memory file: written once by the program,
// mapped read-only by the web process, which can rely on its size and bytes
// not changing under it. Large replies travel this way instead of being
// copied through the message channel.
#pragma once

#include <cstddef>
#include <string_view>

#include "shell/common/status.h"
#include "shell/common/unique_fd.h"

namespace vendoria::wire {

// A new memory file holding `text` and one NUL byte, sealed against writes,
// growing, shrinking and further seals.
Result<UniqueFd> SealText(std::string_view text);

// A file made by SealText, read in pieces rather than mapped: on virtual
// machines the first touch of each page of a new mapping can cost more than
// copying the page, while a read copies into memory the reader has touched.
class SealedTextFile {
 public:
  // Reads `fd` (not taken over, and kept open by the caller while this is
  // used); refuses a file that is not sealed against writes and shrinking,
  // or whose last byte is not NUL.
  static Result<SealedTextFile> Open(int fd);

  // The text's size, without the NUL byte.
  size_t size() const { return size_; }

  // Reads up to `n` bytes of the text from `offset` into `out`; the number
  // read, fewer only at the end of the text.
  Result<size_t> Read(size_t offset, char* out, size_t n) const;

 private:
  SealedTextFile(int fd, size_t size) : fd_(fd), size_(size) {}
  int fd_;
  size_t size_;  // without the NUL byte
};

}  // namespace vendoria::wire
