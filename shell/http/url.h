// A URL parser to the WHATWG URL Standard (the basic URL parser, no base).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  std::string href;  // the whole serialization
};

// Parses `input` as an absolute URL; nullopt on failure.
std::optional<Url> ParseUrl(std::string_view input);

}  // namespace vendoria::http
