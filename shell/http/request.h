// The `http_fetch` argument: reading the request record, and the checks that
// run before anything is sent (URL, scheme, method, time-out, header rules).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/common/json_text.h"
#include "shell/common/status.h"
#include "shell/http/url.h"

namespace vendoria::http {

// The record as the page sent it, before any check.
struct HttpRequest {
  std::string method;
  std::string url;
  std::map<std::string, std::string> headers;  // ascending byte order of names
  std::optional<std::string> body;
  std::optional<uint64_t> timeout_ms;
  bool binary = false;
};

// The record's fields, in declaration order; kIgnored for any other key.
enum class RequestField { kMethod, kUrl, kHeaders, kBody, kTimeoutMs, kBinary, kIgnored };

// The field a key names, compared byte for byte.
RequestField HttpRequestField(std::string_view key);

// Reads the record from an object (keys in ascending byte order) or from an
// array of the values in field order. On failure the error is the reader's
// own text ("missing field `method`", "invalid type: …, expected …", ...),
// not yet wrapped in the bridge's text.
Result<HttpRequest> ReadHttpRequest(const Json& value);

// True for localhost, 10/8, 127/8, 172.16/12, 192.168/16 and ::1.
bool IsLocalHost(const Url& url);

// The scheme rule: https anywhere, http to a local host only.
bool IsAllowedTarget(const Url& url);

// An HTTP token: non-empty, only ASCII letters, digits and !#$%&'*+-.^_`|~.
bool IsHttpToken(std::string_view s);
bool IsHttpTokenChar(char c);

// A header value: any byte but controls other than TAB, and DEL.
bool IsValidHeaderValue(std::string_view s);

// `value` without the blanks (spaces and tabs) around it, which are not part
// of a field value.
std::string_view TrimOws(std::string_view value);

// True for the fields that frame the message on the wire, which only the
// client writes: Transfer-Encoding, Connection, Keep-Alive, Proxy-Connection,
// Upgrade, TE and Trailer, in any letter case.
bool IsFramingHeader(std::string_view name);

// True when a page's Content-Length value is the decimal length of the body
// (0 without a body); any other value would frame another message.
bool ContentLengthMatches(std::string_view value, const std::optional<std::string>& body);

// The method upper-cased with the full Unicode mapping (ß -> SS); nullopt
// when the result is not a token.
std::optional<std::string> CanonicalMethod(std::string_view method);

// The effective time-out: 15000 ms when absent, otherwise clamped to
// 1000..120000 ms.
uint32_t EffectiveTimeoutMs(std::optional<uint64_t> timeout_ms);

// What the checks hand to the exchange.
struct CheckedRequest {
  Url url;
  std::string method;  // upper-case token
  uint32_t timeout_ms = 15000;
  bool timeout_given = false;  // timeoutMs was there (not null)
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
  bool binary = false;
};

// URL check, scheme check, method check, in that order; the error is the
// command's message. Header rules are applied later, as the exchange is
// built (StartFetch).
Result<CheckedRequest> CheckHttpRequest(HttpRequest request);

inline constexpr std::string_view kHttpsOnlyMessage =
    "Vendoria ne parle à Bramwick qu’en connexion sécurisée (https).";

}  // namespace vendoria::http
