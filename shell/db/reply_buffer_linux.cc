// Large reply buffers on Linux: transparent huge pages where enabled.
#include <sys/mman.h>

#include <cstdint>

#include "shell/db/reply_buffer.h"

namespace vendoria::db {

void ReserveReplyText(std::string* text, size_t expected) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  text->reserve(expected);
  if (text->capacity() < 2 * kHugePage) return;
  // Only whole huge pages inside the buffer; a refusal (huge pages off, an
  // old kernel) changes nothing and is ignored.
  auto start = reinterpret_cast<uintptr_t>(text->data());
  uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = (start + text->capacity()) & ~(kHugePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace vendoria::db
