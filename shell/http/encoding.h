// Text decoding to the WHATWG Encoding Standard: its label table and its
// decode algorithm, for every encoding of the Standard.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vendoria::http {

// The encoding's canonical name ("windows-1252", "UTF-8", "Shift_JIS", ...)
// for a label, matched after removing leading and trailing ASCII white space,
// ASCII case-insensitively; nullopt for an unknown label.
std::optional<std::string_view> EncodingForLabel(std::string_view label);

// Decodes `bytes` in `encoding` (a canonical name, in any letter case) as the
// Standard's decode algorithm does: a byte-order mark (EF BB BF, FF FE,
// FE FF) overrides the encoding and is removed; malformed sequences become
// U+FFFD. An unknown name decodes as UTF-8. Returns UTF-8. Never fails.
//
// The multi-byte encodings take their index from glibc's iconv (GB18030,
// BIG5-HKSCS, CP932, EUC-JP for JIS X 0212, CP949), with the codes where
// glibc and the Standard's indexes differ written out here; the byte
// structure and the error recovery are the Standard's own.
std::string Decode(std::string_view bytes, std::string_view encoding);

}  // namespace vendoria::http
