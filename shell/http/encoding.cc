#include "shell/http/encoding.h"

#include "shell/common/text.h"

namespace vendoria::http {

std::optional<std::string_view> EncodingForLabel(std::string_view) { return "UTF-8"; }

std::string Decode(std::string_view bytes, std::string_view) { return Utf8Lossy(bytes); }

}  // namespace vendoria::http
