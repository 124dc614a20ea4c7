#include "shell/app/bridge.h"

#include "shell/app/random.h"
#include "shell/common/json_text.h"
#include "shell/common/text.h"

namespace vendoria::app {
namespace {

constexpr char kZ85Alphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Compares without stopping at the first difference.
bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string Z85Encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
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

std::string BridgeScript(std::string_view invoke_key) {
  return "(function () {\n"
         "  const key = " + JsonString(invoke_key) + ";\n"
         "  const base = " + JsonString(std::string(kOrigin) + std::string(kBridgePath)) + ";\n"
         "  const send = window.fetch.bind(window);\n"
         "  function invoke(name, args) {\n"
         "    const headers = {};\n"
         "    headers[" + JsonString(kKeyHeader) + "] = key;\n"
         "    let body;\n"
         "    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {\n"
         "      headers[\"Content-Type\"] = \"application/octet-stream\";\n"
         "      body = args;\n"
         "    } else {\n"
         "      headers[\"Content-Type\"] = \"application/json\";\n"
         "      body = JSON.stringify(args === undefined ? {} : args);\n"
         "    }\n"
         "    return send(base + encodeURIComponent(String(name)), { method: \"POST\", headers, body })\n"
         "      .then(function (response) {\n"
         "        if (response.ok) return response.json();\n"
         "        return response.text().then(function (text) { throw text; });\n"
         "      });\n"
         "  }\n"
         "  Object.defineProperty(window, \"__VENDORIA_BRIDGE__\", {\n"
         "    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false\n"
         "  });\n"
         "})();";
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = AsciiHexValue(text[i + 1]);
    int lo = AsciiHexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool IsLocalPage(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  if (uri.size() == kOrigin.size()) return true;
  char next = uri[kOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

Result<BridgeCall> ReadBridgeCall(BridgeRequest request, std::string_view expected_key) {
  using R = Result<BridgeCall>;
  if (!request.key || !SameKey(*request.key, expected_key)) {
    return R::Error("invoke key missing or invalid");
  }
  if (request.window_label != "main") {
    return R::Error("calls are only accepted from the window main");
  }
  if (!IsLocalPage(request.page_uri) || (request.origin && *request.origin != kOrigin)) {
    return R::Error("calls are only accepted from the program's own pages");
  }
  if (request.method != "POST") return R::Error("calls must use POST");
  if (!request.path.starts_with(kBridgePath)) return R::Error("not a command call");
  std::optional<std::string> name = PercentDecode(request.path.substr(kBridgePath.size()));
  if (!name) return R::Error("malformed command name");

  BridgeCall call;
  call.name = std::move(*name);
  call.window_label = std::string(request.window_label);
  if (request.content_type && request.content_type->starts_with("application/octet-stream")) {
    call.payload = std::vector<uint8_t>(request.body.begin(), request.body.end());
    return call;
  }
  if (request.body.empty()) {
    call.payload = Json::object();
    return call;
  }
  Result<Json> args = ReadJson(request.body, /*envelope=*/1);  // each argument held to the depth limit
  if (!args.ok()) return R::Error("command arguments are not valid JSON");
  call.payload = std::move(args).value();
  return call;
}

}  // namespace vendoria::app
