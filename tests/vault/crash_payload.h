// What the crash writer stores in its n-th write: the value of the one key
// "n", different in length and content from one n to the next.
#pragma once

#include <string>

namespace vendoria::vault::testing {

inline constexpr const char kCrashKey[] = "n";

inline std::string CrashPayload(long n) {
  return std::to_string(n) + ":" + std::string(256 + (n * 7919) % 16384, static_cast<char>('a' + n % 26));
}

// A short value for writers that each write keys of their own.
inline std::string SmallPayload(long n) { return "value-" + std::to_string(n); }

}  // namespace vendoria::vault::testing
