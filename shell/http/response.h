// The `http_fetch` answer: reason phrases, the header list, the body as text
// or Base64, the answer's JSON, and the failure messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/http/client.h"

namespace vendoria::http {

// The reason phrase of a status code, or "" for a code without one.
std::string_view ReasonPhrase(int status);

// The response's fields grouped by lower-cased name in order of first
// appearance, each field its own pair; fields whose name is no token or whose
// value holds a byte other than TAB and 0x20..0x7E are left out.
std::vector<std::pair<std::string, std::string>> ResponseHeaderList(const std::vector<RawHeader>& fields);

// The charset parameter of a Content-Type value; nullopt when the value holds
// bytes outside TAB and 0x20..0x7E, is no media type, or has no charset.
std::optional<std::string> CharsetOf(std::string_view content_type);

// The body as text: the label from the first Content-Type field (UTF-8 when
// none or unknown), decoded to the Encoding Standard, BOM first.
std::string DecodeResponseText(const std::vector<RawHeader>& fields, std::string_view body);

// The answer as compact JSON: {"status","statusText","headers","body"}; the
// body decoded to text, or in Base64 when `binary`. Written once into a
// buffer of its exact size; the response's body is released on the way.
std::string HttpResponseJson(ClientResponse response, bool binary);

// The command's message for a failed exchange: time-out first, then a failed
// connection, then "Échange avec Bramwick interrompu : {description}".
std::string HttpErrorMessage(const ClientFailure& failure);

inline constexpr std::string_view kTimeoutMessage =
    "Le serveur Bramwick ne répond pas. Vérifiez votre connexion Internet puis réessayez.";
inline constexpr std::string_view kConnectMessage =
    "Connexion à Bramwick impossible. Vérifiez votre connexion Internet.";

}  // namespace vendoria::http
