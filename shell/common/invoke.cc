#include "shell/common/invoke.h"

#include "shell/common/json_text.h"

namespace vendoria {
namespace {

void (*argument_read_hook)(size_t) = nullptr;

}  // namespace

void SetArgumentReadHookForTesting(void (*hook)(size_t size)) { argument_read_hook = hook; }

Status ReadPayload(Payload* payload) {
  ArgumentText* arrived = std::get_if<ArgumentText>(payload);
  if (!arrived) return Status::Ok();
  // Keeps the text alive while the payload it lives in is replaced.
  ArgumentText text = std::move(*arrived);
  if (argument_read_hook) argument_read_hook(text.text.size());
  if (text.bytes) {
    *payload = std::vector<uint8_t>(text.text.begin(), text.text.end());
    return Status::Ok();
  }
  if (text.text.empty()) {
    *payload = Json::object();
    return Status::Ok();
  }
  // The outermost object is the framing: each argument is held to the
  // nesting limit on its own.
  Result<Json> args = ReadJson(text.text, /*envelope=*/1);
  if (!args.ok()) return Status::Error("command arguments are not valid JSON");
  *payload = std::move(args).value();
  return Status::Ok();
}

}  // namespace vendoria
