// UTF-8 text as UTF-16 code units: the form the page's engine keeps text in,
// so that it can take a reply without decoding it again.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "shell/common/status.h"

namespace vendoria::wire {

struct Utf16Text {
  std::unique_ptr<char16_t[]> units;
  size_t size = 0;  // in code units
};

// `text` as UTF-16; an error for bytes that are not well-formed UTF-8
// (overlong forms, surrogates, code points past U+10FFFF, cut sequences).
Result<Utf16Text> ToUtf16(std::string_view text);

}  // namespace vendoria::wire
