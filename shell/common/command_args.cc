/*
 * Reads named arguments out of a call's payload for command handlers. ReadArgument finds the value
 * and turns every failure into one InvalidArgsText message; ReadTextArgument builds on it and also
 * demands a JSON string.
 */
#include "shell/common/command_args.h"

namespace vendoria {

std::string InvalidArgsText(std::string_view key, std::string_view command, std::string_view reason) {
  std::string s = "invalid args `";
  s.append(key);
  s.append("` for command `");
  s.append(command);
  s.append("`: ");
  s.append(reason);
  return s;
}

Result<const Json*> ReadArgument(const Payload& payload, std::string_view command, std::string_view key) {
  // A bytes payload has no named keys, so every key lookup fails here. The payload must already
  // have gone through ReadPayload, because std::get throws if it is still ArgumentText.
  if (std::holds_alternative<std::vector<uint8_t>>(payload)) {
    std::string reason = "command " + std::string(command) + " expected a value for key " + std::string(key) +
                         " but the IPC call used a bytes payload";
    return Result<const Json*>::Error(InvalidArgsText(key, command, reason));
  }
  const Json& obj = std::get<Json>(payload);
  // A whole payload refused as too deep names the recursion limit rather than a missing key.
  if (IsUnreadable(obj)) return Result<const Json*>::Error(InvalidArgsText(key, command, kRecursionLimitText));
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end()) {
      // A member ReadJson replaced as too deep fails only the command that reads it; sibling
      // arguments stay readable.
      if (IsUnreadable(*it)) return Result<const Json*>::Error(InvalidArgsText(key, command, kRecursionLimitText));
      return &*it;
    }
  }
  // Reached both for an absent key and for a payload that is not an object, such as an array.
  std::string reason = "command " + std::string(command) + " missing required key " + std::string(key);
  return Result<const Json*>::Error(InvalidArgsText(key, command, reason));
}

Result<std::string> ReadTextArgument(const Payload& payload, std::string_view command, std::string_view key) {
  Result<const Json*> v = ReadArgument(payload, command, key);
  // The message is already wrapped as InvalidArgsText, so it passes through unchanged.
  if (!v.ok()) return CommandError{v.error()};
  const Json& j = *v.value();
  // Null is refused too; for example, 5 gives "invalid type: integer `5`, expected a string".
  if (!j.is_string()) return CommandError{InvalidArgsText(key, command, InvalidTypeText(j, "a string"))};
  return j.get<std::string>();
}

}  // namespace vendoria
