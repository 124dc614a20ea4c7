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

// A read-only mapping of a file made by SealText.
class SealedTextView {
 public:
  // Maps `fd` (not taken over); refuses a file that is not sealed against
  // writes and shrinking, or whose last byte is not NUL.
  static Result<SealedTextView> Map(int fd);
  SealedTextView(SealedTextView&& other) noexcept;
  SealedTextView& operator=(SealedTextView&&) = delete;
  SealedTextView(const SealedTextView&) = delete;
  ~SealedTextView();

  // The text, followed in memory by its NUL byte.
  const char* c_str() const { return data_; }
  size_t size() const { return size_; }

 private:
  SealedTextView(const char* data, size_t size) : data_(data), size_(size) {}
  const char* data_ = nullptr;
  size_t size_ = 0;  // without the NUL byte
};

}  // namespace vendoria::wire
