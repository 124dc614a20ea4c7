/*
 * Answers the framework's built-in page commands on the main thread. Each call is first checked
 * against the built-in permission tables. The name after "plugin:" then picks one of a few app or
 * window queries, and the reply is resolved with JSON text or rejected.
 */
#include "shell/app/builtins.h"

#include "shell/app/app.h"
#include "shell/app/permissions.h"
#include "shell/common/json_text.h"
#include "shell/dispatch.h"

namespace vendoria::app {
namespace {

// The window a window query is about: the `label` argument, else the caller.
Window* TargetWindow(AppHandle& app, std::string_view caller, const Payload& payload) {
  // A payload that is not a JSON object, or has no string label, falls back to the caller; a label
  // that names no window yields null, with no fallback.
  const Json* args = std::get_if<Json>(&payload);
  if (args && args->is_object()) {
    auto it = args->find("label");
    if (it != args->end() && it->is_string()) return app.GetWindow(it->get<std::string>());
  }
  return app.GetWindow(caller);
}

}  // namespace

void HandleBuiltinCall(AppHandle& app, std::string_view window_label, bool local_origin,
                       Invoke invoke) {
  Reply& reply = *invoke.reply;
  Status allowed = CheckBuiltinCommand(invoke.name, window_label, local_origin);
  if (!allowed.ok()) {
    reply.Reject(allowed.message());
    return;
  }
  // Cutting the prefix is valid because every allowed key is built as "plugin:<group>|<command>",
  // so any name that passed the check starts with it.
  std::string_view command = std::string_view(invoke.name).substr(kBuiltinPrefix.size());
  if (command == "app|name") return reply.Resolve(JsonString(app.package_info().name));
  if (command == "app|version") return reply.Resolve(JsonString(FormatSemVer(app.package_info().version)));
  if (command == "app|identifier") return reply.Resolve(JsonString(app.config().identifier));
  if (command == "window|title" || command == "window|is_maximized") {
    Window* window = TargetWindow(app, window_label, invoke.payload);
    if (!window) return reply.Reject("window not found");
    if (command == "window|title") return reply.Resolve(JsonString(window->title()));
    // The reply is raw JSON text, so the boolean goes out as the literal true or false.
    return reply.Resolve(window->is_maximized() ? "true" : "false");
  }
  reply.Reject(NotFoundText(invoke.name));
}

}  // namespace vendoria::app
