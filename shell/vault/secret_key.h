// Key material that is wiped from memory when it goes away.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>

namespace vendoria::vault {

// 32 bytes of key material.
class SecretKey {
 public:
  static constexpr size_t kSize = 32;

  SecretKey() { bytes_.fill(0); }
  ~SecretKey() { sodium_memzero(bytes_.data(), bytes_.size()); }
  SecretKey(const SecretKey& other) = default;
  SecretKey& operator=(const SecretKey& other) = default;

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  static constexpr size_t size() { return kSize; }

  // Constant-time comparison.
  bool operator==(const SecretKey& other) const {
    return sodium_memcmp(bytes_.data(), other.bytes_.data(), kSize) == 0;
  }

 private:
  std::array<unsigned char, kSize> bytes_;
};

}  // namespace vendoria::vault
