// UTF-8 text as UTF-16 code units: the form the page's engine keeps text in,
// so that it can take a reply without decoding it again.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "shell/common/status.h"

namespace vendoria::wire {

// Writes `text` as UTF-16 into `out`, which has room for text.size() units
// (never more units than bytes); the number of units written. An error for
// bytes that are not well-formed UTF-8 (overlong forms, surrogates, code
// points past U+10FFFF, cut sequences).
Result<size_t> ToUtf16(std::string_view text, char16_t* out);

// The length of the longest prefix of `bytes` that does not end inside a
// UTF-8 sequence that more bytes could complete: what can be converted
// before the rest of a text has arrived.
size_t CompletePrefix(std::string_view bytes);

// Hands over bytes `offset`.. of a text, at most `n` of them, into `out`;
// the number handed over (none only past the end).
using ReadText = std::function<Result<size_t>(size_t offset, char* out, size_t n)>;

// ToUtf16 of a text of `size` bytes that arrives in pieces through `read`,
// each piece passing through `chunk` (at least 4 bytes, reused so that it
// stays in cache); `out` has room for `size` units. The same units and the
// same refusals as converting the whole text at once.
Result<size_t> ToUtf16InPieces(size_t size, const ReadText& read, char* chunk, size_t chunk_size, char16_t* out);

}  // namespace vendoria::wire
