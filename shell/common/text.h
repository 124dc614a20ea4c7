// Text helpers shared by the services: lossy UTF-8, Unicode white space,
// Base64, and the operating system's error texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Base64 of RFC 4648, standard alphabet, "=" padding.
std::string Base64Encode(std::string_view bytes);
// Strict decoding: standard alphabet only, length a multiple of 4, padding
// only at the end, no white space, and the unused bits of the last symbol
// zero. nullopt on any fault.
std::optional<std::string> Base64DecodeStrict(std::string_view text);

// The system's text for an error number, trailing white space removed, then
// " (os error N)".
std::string OsErrorText(int err);

}  // namespace vendoria
