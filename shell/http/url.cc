#include "shell/http/url.h"

namespace vendoria::http {

std::optional<Url> ParseUrl(std::string_view) { return std::nullopt; }

}  // namespace vendoria::http
