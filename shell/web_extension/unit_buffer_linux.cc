/*
 * Gives out uninitialised UTF-16 room in one of two ways. Below one huge page it is a plain heap
 * array; otherwise it is an anonymous mapping padded so that an aligned range, advised for huge
 * pages, fits inside it. The destructor frees whichever of the two was made.
 */
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "shell/web_extension/unit_buffer.h"

namespace vendoria::wire {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

Result<UnitBuffer> UnitBuffer::Allocate(size_t units) {
  using R = Result<UnitBuffer>;
  if (units == 0) units = 1;
  // Leaves room for the rounding and the extra page below, so the byte sums cannot wrap.
  if (units > (SIZE_MAX - 2 * kHugePage) / sizeof(char16_t)) return R::Error("text too large");
  size_t bytes = units * sizeof(char16_t);
  if (bytes < kHugePage) {
    auto* block = new (std::nothrow) char16_t[units];
    if (!block) return R::Error("out of memory");
    return UnitBuffer(block, units, nullptr, 0);
  }
  // Huge pages need an aligned range: map one page more and start at the
  // first boundary. Without them (refused advice, or none configured) the
  // mapping still works with small pages.
  size_t mapped = (bytes + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
  void* mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return R::Error(std::string("mmap: ") + std::strerror(errno));
  // Rounds up to the first 2 MiB boundary at or after the mapping. That is less than one page in,
  // so the aligned range of `mapped` minus one page still ends inside the mapping.
  auto start = (reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) & ~(kHugePage - 1);
  madvise(reinterpret_cast<void*>(start), mapped - kHugePage, MADV_HUGEPAGE);
  // For example, 1,500,000 units are 3,000,000 bytes, rounded to 4 MiB plus one page: 6 MiB mapped
  // and 2,097,152 units of capacity.
  return UnitBuffer(reinterpret_cast<char16_t*>(start), (mapped - kHugePage) / sizeof(char16_t), mapping, mapped);
}

UnitBuffer::UnitBuffer(UnitBuffer&& other) noexcept
    : units_(std::exchange(other.units_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)) {}

UnitBuffer::~UnitBuffer() {
  if (mapping_) {
    // Unmaps from the address mmap returned rather than the aligned start, so the padding is freed
    // too.
    munmap(mapping_, mapped_);
  } else {
    delete[] units_;
  }
}

}  // namespace vendoria::wire
