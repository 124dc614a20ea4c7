/*
 * Turns the page's `http_fetch` argument into a checked request. ReadHttpRequest accepts an
 * object, whose keys map to fields through HttpRequestField, or an array holding the values in
 * field order. In both forms each value goes through ReadField, which marks the field seen and
 * fills HttpRequest with the matching reader. CheckHttpRequest then parses the URL, applies
 * IsAllowedTarget, canonicalizes the method with CanonicalMethod (decoding UTF-8 through
 * NextCodePoint) and clamps the time-out into a CheckedRequest. The token, header-value, framing
 * and Content-Length predicates are not called within this file.
 */
#include "shell/http/request.h"

#include <algorithm>
#include <array>
#include <utility>

#include "shell/common/text.h"

namespace vendoria::http {

namespace {

constexpr std::string_view kRecord = "struct HttpRequest";
// kIgnored's ordinal, 6, is the number of real fields. It sizes `seen` and bounds the array form.
constexpr size_t kFieldCount = static_cast<size_t>(RequestField::kIgnored);

Status WrongType(const Json& found, std::string_view expected) {
  return Status::Error(InvalidTypeText(found, expected));
}

Status ReadString(const Json& v, std::string* out) {
  if (!v.is_string()) return WrongType(v, "a string");
  *out = v.get<std::string>();
  return Status::Ok();
}

Status ReadHeaders(const Json& v, std::map<std::string, std::string>* out) {
  if (!v.is_object()) return WrongType(v, "a map");
  for (const auto& [name, value] : v.items()) {
    if (!value.is_string()) return WrongType(value, "a string");
    (*out)[name] = value.get<std::string>();
  }
  return Status::Ok();
}

Status ReadBody(const Json& v, std::optional<std::string>* out) {
  if (v.is_null()) return Status::Ok();
  if (!v.is_string()) return WrongType(v, "a string");
  *out = v.get<std::string>();
  return Status::Ok();
}

// Null leaves the time-out absent. Unsigned and non-negative signed integers are accepted. A
// negative integer yields "invalid value", and anything else, such as 1.5 or "5", yields "invalid
// type".
Status ReadTimeout(const Json& v, std::optional<uint64_t>* out) {
  if (v.is_null()) return Status::Ok();
  if (v.is_number_unsigned()) {
    *out = v.get<uint64_t>();
    return Status::Ok();
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    if (n >= 0) {
      *out = static_cast<uint64_t>(n);
      return Status::Ok();
    }
    return Status::Error("invalid value: " + DescribeUnexpected(v) + ", expected u64");
  }
  return WrongType(v, "u64");
}

Status ReadBinary(const Json& v, bool* out) {
  if (!v.is_boolean()) return WrongType(v, "a boolean");
  *out = v.get<bool>();
  return Status::Ok();
}

// The field is marked seen before its value is read, so a present null body or time-out still
// counts as given.
Status ReadField(RequestField field, const Json& v, HttpRequest* r, std::array<bool, kFieldCount>* seen) {
  // Unknown keys are accepted and skipped.
  if (field == RequestField::kIgnored) return Status::Ok();
  (*seen)[static_cast<size_t>(field)] = true;
  switch (field) {
    case RequestField::kMethod: return ReadString(v, &r->method);
    case RequestField::kUrl: return ReadString(v, &r->url);
    case RequestField::kHeaders: return ReadHeaders(v, &r->headers);
    case RequestField::kBody: return ReadBody(v, &r->body);
    case RequestField::kTimeoutMs: return ReadTimeout(v, &r->timeout_ms);
    case RequestField::kBinary: return ReadBinary(v, &r->binary);
    case RequestField::kIgnored: break;
  }
  return Status::Ok();
}

// The characters beyond ASCII whose full upper-case mapping is all ASCII;
// every other non-ASCII character stays outside the token alphabet.
struct Upper {
  char32_t cp;
  std::string_view upper;
};
constexpr Upper kAsciiUpper[] = {
    {0x00DF, "SS"}, {0x0131, "I"},   {0x017F, "S"},   {0xFB00, "FF"}, {0xFB01, "FI"},
    {0xFB02, "FL"}, {0xFB03, "FFI"}, {0xFB04, "FFL"}, {0xFB05, "ST"}, {0xFB06, "ST"},
};

// Decodes one UTF-8 character at s[*i]; 0xFFFFFFFF when malformed.
char32_t NextCodePoint(std::string_view s, size_t* i) {
  unsigned char c = s[*i];
  // The length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
  // 11110xxx gives 4. A continuation byte or 0xF8 and above gives 0. For example 0xC3 >> 5 is 6,
  // so the length is 2.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A bad lead or a truncated sequence consumes one byte and returns the marker. CanonicalMethod
  // then rejects it because the marker is neither ASCII nor in kAsciiUpper.
  if (len == 0 || *i + len > s.size()) {
    ++*i;
    return 0xFFFFFFFF;
  }
  // The mask strips the lead byte's length bits. For "ß", C3 9F: 0xC3 & 0x1F is 3, and (3 << 6) |
  // 0x1F is 0xDF.
  char32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = s[*i + k];
    // After a bad continuation byte only one byte is consumed, so decoding resumes at that
    // continuation byte.
    if ((cc & 0xC0) != 0x80) {
      ++*i;
      return 0xFFFFFFFF;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  *i += len;
  return cp;
}

}  // namespace

// Matching is exact and case-sensitive, so "Method" is ignored.
RequestField HttpRequestField(std::string_view key) {
  if (key == "method") return RequestField::kMethod;
  if (key == "url") return RequestField::kUrl;
  if (key == "headers") return RequestField::kHeaders;
  if (key == "body") return RequestField::kBody;
  if (key == "timeoutMs") return RequestField::kTimeoutMs;
  if (key == "binary") return RequestField::kBinary;
  return RequestField::kIgnored;
}

Result<HttpRequest> ReadHttpRequest(const Json& value) {
  HttpRequest r;
  std::array<bool, kFieldCount> seen{};
  // Errors come from the first failing key in that order: with a bad "body" and a bad "url", the
  // body error is reported.
  if (value.is_object()) {
    // nlohmann's object keeps its keys in ascending byte order.
    for (const auto& [key, v] : value.items()) {
      Status s = ReadField(HttpRequestField(key), v, &r, &seen);
      if (!s.ok()) return CommandError{s.message()};
    }
    // A missing method is reported before a missing url.
    if (!seen[static_cast<size_t>(RequestField::kMethod)]) return Result<HttpRequest>::Error("missing field `method`");
    if (!seen[static_cast<size_t>(RequestField::kUrl)]) return Result<HttpRequest>::Error("missing field `url`");
    return r;
  }
  if (value.is_array()) {
    // Element i is field i. Because binary may be left out, arrays of 5 or 6 elements are read.
    for (size_t i = 0; i < kFieldCount; ++i) {
      auto field = static_cast<RequestField>(i);
      // For example, 4 elements give "invalid length 4, expected struct HttpRequest with 6
      // elements".
      if (i >= value.size()) {
        if (field == RequestField::kBinary) break;  // optional in the array form too
        return Result<HttpRequest>::Error("invalid length " + std::to_string(i) + ", expected " +
                                          std::string(kRecord) + " with 6 elements");
      }
      Status s = ReadField(field, value[i], &r, &seen);
      if (!s.ok()) return CommandError{s.message()};
    }
    // The length is checked after all 6 elements are read, so an element's type error comes before
    // "invalid length 7".
    if (value.size() > kFieldCount) {
      return Result<HttpRequest>::Error("invalid length " + std::to_string(value.size()) +
                                        ", expected fewer elements in array");
    }
    return r;
  }
  // Strings, numbers, booleans and null are all invalid types.
  return CommandError{InvalidTypeText(value, kRecord)};
}

bool IsLocalHost(const Url& url) {
  switch (url.host_kind) {
    case HostKind::kDomain: return url.host == "localhost";
    case HostKind::kIPv4: {
      uint32_t a = url.ipv4 >> 24, b = (url.ipv4 >> 16) & 0xFF;
      return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
    }
    case HostKind::kIPv6: {
      static constexpr std::array<uint16_t, 8> kLoopback{0, 0, 0, 0, 0, 0, 0, 1};
      // Only ::1 itself is local.
      return url.ipv6 == kLoopback;
    }
    default: return false;
  }
}

bool IsAllowedTarget(const Url& url) {
  // Any other scheme is refused.
  if (url.scheme == "https") return true;
  return url.scheme == "http" && IsLocalHost(url);
}

bool IsHttpTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsHttpToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), IsHttpTokenChar); }

bool IsValidHeaderValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char ch) {
    unsigned char c = ch;
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsFramingHeader(std::string_view name) {
  static constexpr std::string_view kFraming[] = {"transfer-encoding", "connection", "keep-alive", "proxy-connection",
                                                  "upgrade",           "te",         "trailer"};
  return std::any_of(std::begin(kFraming), std::end(kFraming),
                     [&](std::string_view f) { return EqualsIgnoringAsciiCase(name, f); });
}

bool ContentLengthMatches(std::string_view value, const std::optional<std::string>& body) {
  // The comparison is byte for byte, so "05" and " 5" do not match a 5-byte body.
  const std::string expected = std::to_string(body ? body->size() : 0);
  return value == expected;
}

std::optional<std::string> CanonicalMethod(std::string_view method) {
  std::string out;
  size_t i = 0;
  while (i < method.size()) {
    char32_t cp = NextCodePoint(method, &i);
    // ASCII is upper-cased directly. The malformed marker 0xFFFFFFFF falls through to the table
    // and fails there.
    if (cp < 0x80) {
      char c = static_cast<char>(cp);
      out += AsciiUpper(c);
      continue;
    }
    auto it = std::find_if(std::begin(kAsciiUpper), std::end(kAsciiUpper), [cp](const Upper& u) { return u.cp == cp; });
    if (it == std::end(kAsciiUpper)) return std::nullopt;
    out += it->upper;
  }
  // "get" gives "GET" and "poſt" gives "POST". "GE T" fails the token check, as does an empty
  // method.
  if (!IsHttpToken(out)) return std::nullopt;
  return out;
}

uint32_t EffectiveTimeoutMs(std::optional<uint64_t> timeout_ms) {
  if (!timeout_ms) return 15000;
  // For example 500 becomes 1000, 200000 becomes 120000 and 0 becomes 1000.
  return static_cast<uint32_t>(std::clamp<uint64_t>(*timeout_ms, 1000, 120000));
}

Result<CheckedRequest> CheckHttpRequest(HttpRequest request) {
  // The checks run in order, so a bad URL is reported even when the method is bad too.
  std::optional<Url> url = ParseUrl(request.url);
  if (!url) return Result<CheckedRequest>::Error("Adresse invalide : " + request.url);
  if (!IsAllowedTarget(*url)) return Result<CheckedRequest>::Error(std::string(kHttpsOnlyMessage));
  std::optional<std::string> method = CanonicalMethod(request.method);
  if (!method) return Result<CheckedRequest>::Error("Méthode invalide : " + request.method);
  CheckedRequest c;
  c.url = std::move(*url);
  c.method = std::move(*method);
  c.timeout_ms = EffectiveTimeoutMs(request.timeout_ms);
  // The flag records whether the page gave a time-out, since timeout_ms is always set after
  // clamping.
  c.timeout_given = request.timeout_ms.has_value();
  c.headers = std::move(request.headers);
  c.body = std::move(request.body);
  c.binary = request.binary;
  return c;
}

}  // namespace vendoria::http
