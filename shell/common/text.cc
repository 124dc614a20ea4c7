/*
 * Scans bytes for ill-formed UTF-8, and that one scanner serves both the lossy conversion and the
 * validity check. The white-space trimming decodes code points from either end and expects text
 * that is already valid. Also here are ASCII-only case folding, Base64 encoding with strict
 * decoding, and the system's error texts with the error number appended.
 */
#include "shell/common/text.h"

#include <cstdint>
#include <cstring>

namespace vendoria {

namespace {

// Scans from `i` for the next maximal ill-formed subpart. Returns its start
// (n when the rest is well-formed) and sets `*end` just past it.
size_t NextIllFormed(const unsigned char* p, size_t n, size_t i, size_t* end) {
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t need;
    // `lo` and `hi` narrow the range for the first continuation byte only. After E0 it must be at
    // least A0 and after F0 at least 90, which refuses overlong forms; after ED it must be at most
    // 9F, which refuses surrogates; after F4 it must be at most 8F, which refuses values above
    // U+10FFFF. C0, C1 and F5 to FF never start a sequence.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      *end = i + 1;
      return i;
    }
    size_t j = i + 1;
    size_t got = 0;
    while (got < need && j < n) {
      unsigned char b = p[j];
      unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
      if (b < l || b > h) break;
      ++j;
      ++got;
    }
    // For E2 82 41: E2 needs two continuation bytes and 82 fits, but 41 does not, so `got` is 1.
    // E2 82 become one subpart, and 41 is scanned again as the start of the next character.
    if (got < need) {
      // The lead and the continuation bytes that were still possible.
      *end = j;
      return i;
    }
    i = j;
  }
  *end = n;
  return n;
}

}  // namespace

void AppendUtf8Lossy(std::string* out, std::string_view s) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t run = 0;  // start of the current run of valid bytes
  while (true) {
    size_t end;
    // For "a\xFFb", "a" is appended, then one U+FFFD for FF, and the scan goes on from "b".
    size_t bad = NextIllFormed(p, n, run, &end);
    out->append(s.data() + run, bad - run);
    if (bad == n) return;
    out->append(kReplacement);  // one for the whole subpart
    run = end;
  }
}

std::string Utf8Lossy(std::string_view bytes) {
  std::string out;
  // The reserve is only a first guess: each replaced byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  AppendUtf8Lossy(&out, bytes);
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  size_t end;
  // The text is valid only when the scan reaches the end without meeting an ill-formed subpart.
  return NextIllFormed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, &end) == bytes.size();
}

bool IsUnicodeWhitespace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // Covers U+2000 to U+200A, the spaces that no case above lists.
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Decodes one code point of valid UTF-8 starting at s[i]; sets *len.
char32_t DecodeAt(std::string_view s, size_t i, size_t* len) {
  // Requires valid UTF-8: the lead byte alone sets the length, and the continuation bytes are read
  // without checking them against the size.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) { *len = 1; return c; }
  if (c < 0xE0) { *len = 2; return ((c & 0x1F) << 6) | (b(1) & 0x3F); }
  if (c < 0xF0) { *len = 3; return ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); }
  *len = 4;
  return ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

// Start of the code point that ends just before `end`.
size_t PrevStart(std::string_view s, size_t end) {
  // Steps back over continuation bytes (10xxxxxx) until it reaches a lead byte or the start of the
  // text.
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view TrimUnicodeWhitespace(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t len;
    if (!IsUnicodeWhitespace(DecodeAt(text, start, &len))) break;
    start += len;
  }
  size_t end = text.size();
  // Stopping at `start` means text made only of white space gives an empty view.
  while (end > start) {
    size_t p = PrevStart(text, end);
    size_t len;
    if (!IsUnicodeWhitespace(DecodeAt(text, p, &len))) break;
    end = p;
  }
  // The result is a view into `text`, so it is valid only while the caller's storage lives.
  return text.substr(start, end - start);
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SymbolValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

// Rounds up to whole groups of four; for example 4 bytes give (6 / 3) * 4 = 8 symbols.
size_t Base64Length(size_t bytes) { return (bytes + 2) / 3 * 4; }

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve(Base64Length(bytes.size()));
  AppendBase64(&out, bytes);
  return out;
}

void AppendBase64(std::string* text, std::string_view bytes) {
  std::string& out = *text;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  size_t rest = bytes.size() - i;
  // One byte left over gives two symbols and "=="; for example 'M' (0x4D) gives "TQ==".
  if (rest == 1) {
    uint32_t v = p[i] << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
}

std::optional<std::string> Base64DecodeStrict(std::string_view text) {
  // An empty text passes the length check and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // '=' is accepted only in the third or fourth place of the last group.
        if (!last || k < 2) return std::nullopt;
        v[k] = 0;
        ++pad;
      } else {
        if (pad) return std::nullopt;  // a symbol after padding
        v[k] = SymbolValue(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    uint32_t w = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(w >> 16));
    if (pad == 2) {
      // With two '=' only 8 of the 12 bits carry data, so the low four bits of the second symbol
      // must be zero: "TQ==" is accepted and "TR==" is refused.
      if (v[1] & 0x0F) return std::nullopt;  // non-zero unused bits
      break;
    }
    out.push_back(static_cast<char>((w >> 8) & 0xFF));
    if (pad == 1) {
      if (v[2] & 0x03) return std::nullopt;
      break;
    }
    out.push_back(static_cast<char>(w & 0xFF));
  }
  return out;
}

std::string OsErrorDescription(int err) {
  char buf[256];
  // The GNU form may return a static string instead of filling `buf`, which is why its return
  // value is used and not `buf`.
  const char* msg = strerror_r(err, buf, sizeof buf);  // GNU form
  return std::string(TrimUnicodeWhitespace(msg ? msg : "Unknown error"));
}

// For error 2 the text ends in " (os error 2)".
std::string OsErrorText(int err) { return OsErrorDescription(err) + " (os error " + std::to_string(err) + ")"; }

}  // namespace vendoria
