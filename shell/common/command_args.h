// The argument readers every command task uses, with the bridge's own texts.
#pragma once

#include <string>
#include <string_view>

#include "shell/common/invoke.h"
#include "shell/common/json_text.h"
#include "shell/common/status.h"

namespace vendoria {

// "invalid args `{key}` for command `{command}`: {reason}".
std::string InvalidArgsText(std::string_view key, std::string_view command, std::string_view reason);

// The value under `key` of the payload: fails with "command {} missing
// required key {}" when absent (or when the payload is not an object), and
// with the bytes-payload text when the call carried raw bytes, and with
// kRecursionLimitText when the value (or the whole payload) was refused as
// nested too deeply (ReadJson). The failure is already wrapped as
// InvalidArgsText.
Result<const Json*> ReadArgument(const Payload& payload, std::string_view command, std::string_view key);

// A text argument: as ReadArgument, and a value that is not a JSON string
// (null included) is "invalid type: …, expected a string".
Result<std::string> ReadTextArgument(const Payload& payload, std::string_view command, std::string_view key);

}  // namespace vendoria
