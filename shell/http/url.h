// A URL parser to the WHATWG URL Standard: the basic URL parser with no base
// URL and no state override, its host parser (domains through UTS #46
// processing, IPv4 in every accepted notation, IPv6, opaque hosts) and the
// URL serializer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vendoria::http {

enum class HostKind { kNone, kDomain, kIPv4, kIPv6, kOpaque, kEmpty };

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::kNone;
  std::string host;                // serialized: "example.com", "127.0.0.1", "[::1]"
  uint32_t ipv4 = 0;               // when host_kind == kIPv4
  std::array<uint16_t, 8> ipv6{};  // when host_kind == kIPv6
  std::optional<uint16_t> port;    // absent when none or the scheme's default
  std::string path;                // serialized path
  // The path as its segments ("/a/b" is {"a", "b"}); empty for an opaque
  // path, which only `path` holds ("mailto:x" has the opaque path "x").
  std::vector<std::string> path_segments;
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  std::string href;  // the whole serialization
};

// Parses `input` as an absolute URL; nullopt on failure. Input that is not
// well-formed UTF-8 is read with each bad sequence as U+FFFD.
std::optional<Url> ParseUrl(std::string_view input);

// The text the parser reads of `input`: bad UTF-8 as U+FFFD, leading and
// trailing C0 controls and spaces dropped, tabs and line breaks removed
// wherever they are.
std::string CleanUrlInput(std::string_view input);

// True for the special schemes: ftp, file, http, https, ws, wss.
bool IsSpecialScheme(std::string_view scheme);
// The default port of a special scheme (file has none).
std::optional<uint16_t> DefaultPort(std::string_view scheme);

// `in` with each "%XX" (two hex digits) replaced by its byte; any other
// "%" is kept.
std::string PercentDecode(std::string_view in);

// `bytes` with every byte but ASCII letters, digits and "-._~" written
// "%XX": safe in any part of a URL, whatever it holds.
std::string PercentEncodeAllButUnreserved(std::string_view bytes);

// The host parser's pieces, usable on their own.
std::optional<uint32_t> ParseIPv4(std::string_view input);
std::optional<std::array<uint16_t, 8>> ParseIPv6(std::string_view input);
std::string SerializeIPv4(uint32_t address);
// Without brackets, with the first longest run of two or more zero pieces
// compressed to "::".
std::string SerializeIPv6(const std::array<uint16_t, 8>& address);
// Domain to ASCII (not strict) of an already percent-decoded UTF-8 domain:
// an ASCII domain in lower case as it is; any other through UTS #46 ToASCII
// with the URL Standard's options (non-ASCII labels as "xn--" labels).
// nullopt when UTS #46 finds an error that those options count, or the
// result is empty or holds a forbidden domain code point.
std::optional<std::string> DomainToAscii(std::string_view domain);

}  // namespace vendoria::http
