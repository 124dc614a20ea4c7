/*
 * Checks one call message from a web view and turns it into a BridgeCall, and produces the
 * per-launch invoke key that pages must present. ReadBridgeCall runs its checks in a fixed order:
 * message kind, key, window, page origin. Only after all of them pass does it touch the body,
 * either opening a sealed file or wrapping inline bytes with an owner that keeps them alive.
 */
#include "shell/app/bridge.h"

#include "shell/app/random.h"
#include "shell/common/text.h"

namespace vendoria::app {
namespace {

constexpr char kZ85Alphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Compares without stopping at the first difference.
bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differences at every position are OR-ed together, so the loop always runs the full length
  // whatever the first mismatch.
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string Z85Encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  // Only whole 4-byte groups are encoded; 1 to 3 trailing bytes add nothing to the output.
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    // The value is read big-endian: bytes 00 00 00 55 give 85, whose base-85 digits written most
    // significant first are 0,0,0,1,0, i.e. "00010".
    uint32_t value = (uint32_t{bytes[i]} << 24) | (uint32_t{bytes[i + 1]} << 16) |
                     (uint32_t{bytes[i + 2]} << 8) | uint32_t{bytes[i + 3]};
    char group[5];
    for (int j = 4; j >= 0; --j) {
      group[j] = kZ85Alphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::string MakeInvokeKey() {
  uint8_t bytes[16];
  FillRandom(bytes);
  return Z85Encode(bytes);
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' needs two more characters, so "%4" at the end yields nullopt.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = AsciiHexValue(text[i + 1]);
    int lo = AsciiHexValue(text[i + 2]);
    // A non-hex digit such as "%zz" yields nullopt; "%41" becomes 'A'.
    if (hi < 0 || lo < 0) return std::nullopt;
    // The decoded byte can be any value, including '%' or NUL, and is not decoded again.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

Result<BridgeCall> ReadBridgeCall(const BridgeMessage& message, std::string_view expected_key) {
  using R = Result<BridgeCall>;
  if (message.message_name != wire::kInvoke || !message.fields) return R::Error("not a command call");
  const wire::InvokeFields& fields = *message.fields;
  if (!SameKey(fields.key, expected_key)) return R::Error("invoke key missing or invalid");
  if (message.window_label != "main") {
    return R::Error("calls are only accepted from the window main");
  }
  if (!IsLocalPage(message.page_uri)) {
    return R::Error("calls are only accepted from the program's own pages");
  }

  // The body is read only after the kind, key, window and page checks have all passed; the order
  // of those checks decides which refusal text is sent.
  ArgumentText body;
  if (fields.sealed) {
    const std::string unreadable = "command arguments cannot be read: ";
    if (!message.open_sealed) return R::Error(unreadable + "file missing");
    Result<ArgumentText> opened = message.open_sealed(*fields.sealed);
    if (!opened.ok()) return R::Error(unreadable + opened.error());
    // The opened text must be exactly the size the message declared, or the call is refused.
    if (opened.value().text.size() != fields.sealed->size) return R::Error(unreadable + "size differs from the file");
    body = std::move(opened).value();
  } else if (message.inline_owner) {
    // No copy is made: the view points into the message's bytes, and inline_owner keeps them alive
    // for as long as the payload is held.
    body.text = std::string_view(reinterpret_cast<const char*>(fields.body.data()), fields.body.size());
    body.owner = message.inline_owner;
  } else {
    // Without an owner the bytes are copied into a shared string. The view is taken before the
    // pointer moves into owner; moving a shared_ptr leaves the string in place, so the view stays
    // valid.
    auto copy = std::make_shared<const std::string>(reinterpret_cast<const char*>(fields.body.data()),
                                                    fields.body.size());
    body.text = *copy;
    body.owner = std::move(copy);
  }
  // bytes is taken from the message in every branch, replacing any value the sealed opener set.
  body.bytes = fields.bytes;

  BridgeCall call;
  call.name = std::string(fields.name);
  call.window_label = std::string(message.window_label);
  call.payload = std::move(body);
  return call;
}

}  // namespace vendoria::app
