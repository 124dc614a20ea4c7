// The web-process side of the command bridge: a module the web engine loads
// into each page's process. In the main frame of a page of the program's own
// origin it defines window.__VENDORIA_BRIDGE__.invoke(name, args), which
// sends each call to the program as a message carrying the invoke key (kept
// here, never given to page script) and turns the reply into the promise's
// value: parsed from JSON text, or a rejection text.
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/web_extension/bridge_wire.h"
#include "shell/web_extension/sealed_text.h"

namespace vendoria::wire {
namespace {

struct ExtensionState {
  WebKitWebExtension* extension = nullptr;
  std::string key;
};

ExtensionState* g_state = nullptr;  // lives as long as the process

// Run once per document: takes the native `post` and defines the frozen,
// non-configurable bridge object. The page's own scripts have not run yet, so
// the built-ins captured here are the original ones.
constexpr char kDefineBridge[] = R"JS((function (post) {
  "use strict";
  const P = Promise, AB = ArrayBuffer, isView = ArrayBuffer.isView, U8 = Uint8Array;
  const stringify = JSON.stringify, S = String;
  function invoke(name, args) {
    return new P(function (resolve, reject) {
      const command = S(name);
      if (args instanceof AB) {
        post(command, new U8(args), resolve, reject);
      } else if (isView(args)) {
        post(command, new U8(args.buffer, args.byteOffset, args.byteLength), resolve, reject);
      } else {
        const text = stringify(args === undefined ? {} : args);
        post(command, text === undefined ? "{}" : text, resolve, reject);
      }
    });
  }
  Object.defineProperty(window, "__VENDORIA_BRIDGE__", {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false
  });
}))JS";

// One call waiting for its reply.
struct PendingCall {
  PendingCall(JSCValue* resolve_with, JSCValue* reject_with)
      : context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(resolve_with)))),
        resolve(JSC_VALUE(g_object_ref(resolve_with))),
        reject(JSC_VALUE(g_object_ref(reject_with))) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  JSCContext* context;
  JSCValue* resolve;
  JSCValue* reject;
  ~PendingCall() {
    g_object_unref(resolve);
    g_object_unref(reject);
    g_object_unref(context);
  }
};

void Settle(PendingCall& call, bool ok, JSCValue* value) {
  JSCValue* result = jsc_value_function_call(ok ? call.resolve : call.reject, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (result) g_object_unref(result);
  g_object_unref(value);
}

void RejectWith(PendingCall& call, const std::string& text) {
  Settle(call, false, jsc_value_new_string(call.context, text.c_str()));
}

// The value of a reply text: parsed JSON for an answer, the text itself for
// a rejection.
void SettleWithText(PendingCall& call, bool ok, const char* text, size_t size) {
  if (!ok) {
    GBytes* bytes = g_bytes_new_static(text, size);
    Settle(call, false, jsc_value_new_string_from_bytes(call.context, bytes));
    g_bytes_unref(bytes);
    return;
  }
  JSCValue* value = jsc_value_new_from_json(call.context, text);
  if (!value || jsc_context_get_exception(call.context)) {
    jsc_context_clear_exception(call.context);
    if (value) g_object_unref(value);
    RejectWith(call, "the command bridge answered with invalid JSON");
    return;
  }
  Settle(call, true, value);
}

void OnReply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    RejectWith(*call, std::string("the command bridge did not answer: ") + (error ? error->message : "no reply"));
    if (error) g_error_free(error);
    return;
  }
  std::optional<ReplyFields> fields;
  if (g_strcmp0(webkit_user_message_get_name(reply), kReply) == 0) {
    fields = ReadReplyParameters(webkit_user_message_get_parameters(reply));
  }
  if (!fields) {
    RejectWith(*call, "the command bridge answered with an unknown message");
  } else if (fields->text) {
    SettleWithText(*call, fields->ok, fields->text->data(), fields->text->size());
  } else {
    GUnixFDList* list = webkit_user_message_get_fd_list(reply);
    UniqueFd fd(list ? g_unix_fd_list_get(list, fields->handle, nullptr) : -1);
    Result<SealedTextView> text = fd.valid() ? SealedTextView::Map(fd.get())
                                             : Result<SealedTextView>::Error("reply file missing");
    if (!text.ok()) {
      RejectWith(*call, "the command bridge reply cannot be read: " + text.error());
    } else {
      SettleWithText(*call, fields->ok, text.value().c_str(), text.value().size());
    }
  }
  g_object_unref(reply);
}

// The native half of invoke: (name, JSON text or Uint8Array, resolve, reject).
void Post(JSCValue* name, JSCValue* body, JSCValue* resolve, JSCValue* reject, gpointer page_id) {
  auto call = std::make_unique<PendingCall>(resolve, reject);
  WebKitWebPage* page =
      webkit_web_extension_get_page(g_state->extension, *static_cast<guint64*>(page_id));
  if (!page) return RejectWith(*call, "the page is gone");

  GBytes* name_bytes = jsc_value_to_string_as_bytes(name);
  bool is_bytes = jsc_value_is_typed_array(body);
  GBytes* body_bytes;
  if (is_bytes) {
    gsize length = 0;
    const void* data = jsc_value_typed_array_get_data(body, &length);
    body_bytes = g_bytes_new(data, length);
  } else {
    body_bytes = jsc_value_to_string_as_bytes(body);
  }
  GVariant* parameters = InvokeParameters(g_state->key, name_bytes, is_bytes, body_bytes);
  g_bytes_unref(name_bytes);
  g_bytes_unref(body_bytes);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kInvoke, parameters), nullptr, &OnReply,
                                       call.release());
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (world != webkit_script_world_get_default() || !webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !IsLocalPage(uri)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* page_id = g_new(guint64, 1);
  *page_id = webkit_web_page_get_id(page);
  JSCValue* post = jsc_value_new_function(context, nullptr, G_CALLBACK(Post), page_id, g_free, G_TYPE_NONE, 4,
                                          JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* define = jsc_context_evaluate(context, kDefineBridge, -1);
  JSCValue* done = jsc_value_function_call(define, JSC_TYPE_VALUE, post, G_TYPE_NONE);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("command bridge not defined: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  if (done) g_object_unref(done);
  g_object_unref(define);
  g_object_unref(post);
  g_object_unref(context);
}

}  // namespace
}  // namespace vendoria::wire

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  using namespace vendoria::wire;
  auto* startup = const_cast<GVariant*>(data);
  // Without its key the bridge could only be refused: define nothing.
  if (!startup || !g_variant_is_of_type(startup, G_VARIANT_TYPE(kStartupType))) return;
  const char* key = nullptr;
  g_variant_get(startup, "(&s)", &key);
  g_state = new ExtensionState{extension, key};
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                   nullptr);
}
