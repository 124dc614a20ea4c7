// Text helpers shared by the services: lossy UTF-8, Unicode white space,
// ASCII case, Base64, and the operating system's error texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vendoria {

// Appends `bytes` as valid UTF-8: each maximal ill-formed subpart becomes
// U+FFFD, as the Unicode standard recommends (the WHATWG UTF-8 decoder's
// behaviour).
void AppendUtf8Lossy(std::string* out, std::string_view bytes);
std::string Utf8Lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

// Removes Unicode White_Space characters at both ends of valid UTF-8 text.
std::string_view TrimUnicodeWhitespace(std::string_view text);
bool IsUnicodeWhitespace(char32_t c);

// ASCII case: only A to Z and a to z change or compare equal; every other
// byte, non-ASCII ones included, stands for itself.
inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string AsciiLower(std::string_view s);
inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string AsciiUpper(std::string_view s);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The value of an ASCII hexadecimal digit (either case), or -1.
inline int AsciiHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
inline bool IsAsciiHexDigit(char c) { return AsciiHexValue(c) >= 0; }

// Base64 of RFC 4648, standard alphabet, "=" padding.
std::string Base64Encode(std::string_view bytes);
void AppendBase64(std::string* out, std::string_view bytes);
// The length of the Base64 text of `bytes` bytes.
size_t Base64Length(size_t bytes);
// Strict decoding: standard alphabet only, length a multiple of 4, padding
// only at the end, no white space, and the unused bits of the last symbol
// zero. nullopt on any fault.
std::optional<std::string> Base64DecodeStrict(std::string_view text);

// The system's text for an error number, white space trimmed at both ends.
std::string OsErrorDescription(int err);
// OsErrorDescription, then " (os error N)".
std::string OsErrorText(int err);

}  // namespace vendoria
