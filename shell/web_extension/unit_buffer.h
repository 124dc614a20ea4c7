// Room for a large, short-lived UTF-16 text in the web process: a reply on
// its way to the page's engine. Large sizes are backed by huge pages where
// the system offers them, because touching a fresh small page costs more
// than filling it (ten times more on virtual machines), and a large reply
// would otherwise spend most of its conversion in page faults.
#pragma once

#include <cstddef>

#include "shell/common/status.h"

namespace vendoria::wire {

class UnitBuffer {
 public:
  // Room for `units` code units (at least one), not initialised.
  static Result<UnitBuffer> Allocate(size_t units);
  UnitBuffer(UnitBuffer&& other) noexcept;
  UnitBuffer& operator=(UnitBuffer&&) = delete;
  UnitBuffer(const UnitBuffer&) = delete;
  ~UnitBuffer();

  char16_t* data() const { return units_; }
  size_t capacity() const { return capacity_; }  // in code units

 private:
  UnitBuffer(char16_t* units, size_t capacity, void* mapping, size_t mapped)
      : units_(units), capacity_(capacity), mapping_(mapping), mapped_(mapped) {}
  char16_t* units_ = nullptr;
  size_t capacity_ = 0;
  void* mapping_ = nullptr;  // a mapping of `mapped_` bytes; none for a heap block
  size_t mapped_ = 0;
};

}  // namespace vendoria::wire
