/*
 * Converts UTF-8 to UTF-16 with strict checks, either at once or piecewise. ToUtf16InPieces reads
 * into a small reused chunk and uses CompletePrefix to stop each piece before a sequence still
 * waiting for bytes. It converts that prefix with ToUtf16 and carries the unfinished tail, at most
 * three bytes, to the chunk's front for the next read. ASCII runs are widened a word at a time
 * before any multi-byte decoding.
 */
#include "shell/web_extension/utf16_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace vendoria::wire {
namespace {

// Widens the ASCII run at the start of `in` into `out`, eight bytes at a time;
// the number of bytes taken.
size_t WidenAscii(const unsigned char* in, size_t size, char16_t* out) {
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, in + i, 8);
    // Any byte with its high bit set ends the word-wide step; the byte loop below then stops
    // exactly at that byte.
    if (word & 0x8080808080808080ull) break;
    for (size_t k = 0; k < 8; ++k) out[i + k] = in[i + k];
  }
  while (i < size && in[i] < 0x80) {
    out[i] = in[i];
    ++i;
  }
  return i;
}

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

Result<size_t> ToUtf16(std::string_view text, char16_t* units) {
  using R = Result<size_t>;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0, n = 0;
  while (i < size) {
    size_t ascii = WidenAscii(in + i, size - i, units + n);
    i += ascii;
    n += ascii;
    if (i == size) break;
    unsigned char c = in[i];
    char32_t cp;
    size_t length;
    // Leads C0 and C1 could only spell overlong two-byte forms, so starting at C2 refuses those
    // without a separate check.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      cp = c & 0x07;
    } else {
      return R::Error("not UTF-8 at byte " + std::to_string(i));
    }
    if (size - i < length) return R::Error("UTF-8 sequence cut at byte " + std::to_string(i));
    for (size_t k = 1; k < length; ++k) {
      if (!Continuation(in[i + k])) return R::Error("not UTF-8 at byte " + std::to_string(i + k));
      cp = (cp << 6) | (in[i + k] & 0x3F);
    }
    // Three- and four-byte forms can still be overlong: E0 80 80 decodes to 0, which is under
    // 0x800.
    bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return R::Error("not UTF-8 at byte " + std::to_string(i));
    }
    // Above the BMP a surrogate pair is written: U+1F600 less 0x10000 is 0xF600, giving D800+0x3D
    // = D83D and DC00+0x200 = DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      units[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      units[n++] = static_cast<char16_t>(cp);
    }
    i += length;
  }
  return n;
}

size_t CompletePrefix(std::string_view bytes) {
  const size_t n = bytes.size();
  // Only the last three bytes matter, since a lead further back already has all its bytes. For
  // example, with a text ending 61 E2 82, back 1 is a continuation and back 2 is E2, which needs 3
  // > 2 bytes, so the E2 82 tail is held back.
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(bytes[n - back]);
    if (c < 0x80) return n;  // ends with a whole character
    if (c >= 0xC0) {         // the lead of the last sequence
      size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      return length > back ? n - back : n;
    }
  }
  return n;  // nothing more can complete it: the conversion judges it
}

Result<size_t> ToUtf16InPieces(size_t size, const ReadText& read, char* chunk, size_t chunk_size, char16_t* out) {
  using R = Result<size_t>;
  // With at most three bytes carried, a chunk of four always has room for at least one new byte.
  if (chunk_size < 4) return R::Error("chunk too small");
  size_t arrived = 0, carried = 0, units = 0;
  while (arrived < size || carried > 0) {
    size_t want = std::min(chunk_size - carried, size - arrived);
    for (size_t got = 0; got < want;) {
      Result<size_t> piece = read(arrived + got, chunk + carried + got, want - got);
      if (!piece.ok()) return R::Error(piece.error());
      // A reader that hands over nothing before `size` bytes would otherwise make this loop spin
      // forever.
      if (piece.value() == 0) return R::Error("text ended early");
      got += piece.value();
    }
    arrived += want;
    size_t have = carried + want;
    // Once every byte has arrived nothing is held back, so a sequence cut at the very end reaches
    // ToUtf16 and is refused there.
    size_t take = arrived == size ? have : CompletePrefix(std::string_view(chunk, have));
    Result<size_t> converted = ToUtf16(std::string_view(chunk, take), out + units);
    if (!converted.ok()) return R::Error(converted.error());
    units += converted.value();
    carried = have - take;
    // Moves the held-back tail to the chunk's start, where the next read appends to it. For
    // example, with a chunk of 4 and the text 61 62 63 E2 82 AC, the first pass converts "abc" and
    // carries E2; the second reads 82 AC and converts one unit, four in all.
    std::memmove(chunk, chunk + take, carried);
    if (arrived == size) break;
  }
  return units;
}

}  // namespace vendoria::wire
