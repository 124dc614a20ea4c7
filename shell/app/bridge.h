// The command bridge between the page and the shell: the per-launch invoke
// key, the page script that offers the page one `invoke(name, args)` entry,
// and the rules that accept or refuse one call arriving on the program's own
// scheme.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/common/invoke.h"
#include "shell/common/status.h"

namespace vendoria::app {

// The program's own scheme and the origin of its pages; the same at every
// start, so the page's local storage survives a restart.
inline constexpr std::string_view kScheme = "vendoria";
inline constexpr std::string_view kOrigin = "vendoria://localhost";
// Calls travel as POST requests to kOrigin + kBridgePath + the
// percent-encoded command name.
inline constexpr std::string_view kBridgePath = "/__vendoria_invoke__/";
inline constexpr std::string_view kKeyHeader = "Vendoria-Invoke-Key";

// Z85 text of `bytes` (a multiple of 4 bytes long): 5 characters a 4 bytes.
std::string Z85Encode(std::span<const uint8_t> bytes);

// A new invoke key: 16 bytes of the system's random source as 20 Z85
// characters.
std::string MakeInvokeKey();

// The page script that defines window.__VENDORIA_BRIDGE__.invoke(name, args):
// it returns a promise resolved with the reply's parsed JSON value or rejected
// with the rejection text. Raw bytes (ArrayBuffer, typed array) travel as a
// bytes payload.
std::string BridgeScript(std::string_view invoke_key);

// What the scheme handler knows about one request on the bridge path.
struct BridgeRequest {
  std::string_view method;
  std::string_view path;  // the URI's path, still percent-encoded
  std::optional<std::string_view> key;  // the invoke-key header
  std::optional<std::string_view> origin;  // the Origin header
  std::optional<std::string_view> content_type;
  std::string_view page_uri;  // the address of the page in the calling web view
  std::string_view window_label;  // of the calling web view
  std::string body;
};

struct BridgeCall {
  std::string name;
  Payload payload;
  std::string window_label;
};

// Accepts a call only with the right key, from the window "main", from a page
// of the program's own origin. The error text is the refusal sent back.
Result<BridgeCall> ReadBridgeCall(BridgeRequest request, std::string_view expected_key);

// Percent-decodes `text`; nullopt for a malformed escape.
std::optional<std::string> PercentDecode(std::string_view text);

// Whether `uri` is a page of the program's own origin.
bool IsLocalPage(std::string_view uri);

}  // namespace vendoria::app
