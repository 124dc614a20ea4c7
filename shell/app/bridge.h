// The command bridge's rules in the program: the per-launch invoke key, and
// the checks that accept or refuse one call message arriving from a page.
// The page side lives in the web-process module (shell/web_extension).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/common/invoke.h"
#include "shell/common/status.h"
#include "shell/web_extension/bridge_wire.h"

namespace vendoria::app {

using wire::IsLocalPage;
using wire::kOrigin;
using wire::kScheme;

// Z85 text of `bytes` (a multiple of 4 bytes long): 5 characters a 4 bytes.
std::string Z85Encode(std::span<const uint8_t> bytes);

// A new invoke key: 16 bytes of the system's random source as 20 Z85
// characters.
std::string MakeInvokeKey();

// What the program knows about one message from a web view when it arrives.
struct BridgeMessage {
  std::string_view message_name;
  // The message's fields; nullopt when its parameters have another layout.
  std::optional<wire::InvokeFields> fields;
  std::string_view page_uri;  // the address of the page in the sending web view
  std::string_view window_label;  // of the sending web view
  // Opens the body of a call that carries it in a sealed file; called only
  // once the call has passed every other check. The text's owner keeps the
  // bytes valid (`bytes` is set by the reader). Unset: such a call is
  // refused.
  std::function<Result<ArgumentText>(const wire::SealedBody&)> open_sealed;
  // Keeps the memory of an inline body alive for as long as it is held;
  // unset: an inline body is copied.
  std::shared_ptr<const void> inline_owner;
};

struct BridgeCall {
  std::string name;
  Payload payload;
  std::string window_label;
};

// Accepts a call only with the right key, from the window "main", from a page
// of the program's own origin, and a body in a file only when the file holds
// exactly the size the message gives. The error text is the refusal sent
// back. The arguments are not read here: the payload is their ArgumentText
// (an inline body kept by `inline_owner`, or copied; a sealed one as
// opened), which ReadPayload reads on the thread that runs the command.
Result<BridgeCall> ReadBridgeCall(const BridgeMessage& message, std::string_view expected_key);

// Percent-decodes `text`; nullopt for a malformed escape.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace vendoria::app
