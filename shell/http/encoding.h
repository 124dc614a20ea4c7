// Text decoding to the WHATWG Encoding Standard.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vendoria::http {

// The encoding's canonical name ("windows-1252", "UTF-8", ...) for a label,
// matched after removing leading and trailing ASCII white space, ASCII
// case-insensitively; nullopt for an unknown label.
std::optional<std::string_view> EncodingForLabel(std::string_view label);

// Decodes `bytes` in `encoding` (a canonical name) as the Standard's decode
// algorithm does: a byte-order mark overrides the encoding and is removed;
// malformed sequences become U+FFFD. Returns UTF-8. Never fails.
std::string Decode(std::string_view bytes, std::string_view encoding);

}  // namespace vendoria::http
