// UTF-8 text as UTF-16 code units: the form the page's engine keeps text in,
// so that it can take a reply without decoding it again.
#pragma once

#include <cstddef>
#include <string_view>

#include "shell/common/status.h"

namespace vendoria::wire {

// Writes `text` as UTF-16 into `out`, which has room for text.size() units
// (never more units than bytes); the number of units written. An error for
// bytes that are not well-formed UTF-8 (overlong forms, surrogates, code
// points past U+10FFFF, cut sequences).
Result<size_t> ToUtf16(std::string_view text, char16_t* out);

}  // namespace vendoria::wire
