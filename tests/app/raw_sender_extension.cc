// A web-process module for tests only: it gives the main frame of every page
// window.__rawSend(name, type, value), which sends the program any message a
// broken or hostile web process could: any name, no parameters (type null)
// or parameters of any GVariant type written in GVariant text form, or
// (type "huge") a call of the right layout whose body is `value` bytes. The
// promise resolves with [reply name, reply parameters as GVariant text] or
// rejects with the engine's error message.
#include <webkit2/webkit-web-extension.h>

#include <string>

namespace {

WebKitWebExtension* g_extension = nullptr;

struct Pending {
  JSCValue* resolve;
  JSCValue* reject;
};

void OnReply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  JSCContext* context = jsc_value_get_context(pending->resolve);
  JSCValue* value;
  JSCValue* target;
  if (reply) {
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    gchar* text = parameters ? g_variant_print(parameters, TRUE) : g_strdup("null");
    JSCValue* items[] = {jsc_value_new_string(context, webkit_user_message_get_name(reply)),
                         jsc_value_new_string(context, text)};
    GPtrArray* array = g_ptr_array_new();
    for (JSCValue* item : items) g_ptr_array_add(array, item);
    value = jsc_value_new_array_from_garray(context, array);
    g_ptr_array_unref(array);
    for (JSCValue* item : items) g_object_unref(item);
    g_free(text);
    g_object_unref(reply);
    target = pending->resolve;
  } else {
    value = jsc_value_new_string(context, error ? error->message : "no reply");
    if (error) g_error_free(error);
    target = pending->reject;
  }
  JSCValue* done = jsc_value_function_call(target, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (done) g_object_unref(done);
  g_object_unref(value);
  g_object_unref(pending->resolve);
  g_object_unref(pending->reject);
  delete pending;
}

void Send(JSCValue* name, JSCValue* type, JSCValue* value, JSCValue* resolve, JSCValue* reject, gpointer page_id) {
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id));
  if (!page) return;
  gchar* message_name = jsc_value_to_string(name);
  GVariant* parameters = nullptr;
  if (!jsc_value_is_null(type)) {
    gchar* type_text = jsc_value_to_string(type);
    if (g_str_equal(type_text, "huge")) {
      gsize size = static_cast<gsize>(jsc_value_to_double(value));
      GBytes* body = g_bytes_new_take(g_malloc0(size), size);
      GBytes* command = g_bytes_new_static("db_open", 7);
      GVariant* children[] = {g_variant_new_string("not-the-key"),
                              g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, command, TRUE),
                              g_variant_new_boolean(FALSE),
                              g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, body, TRUE)};
      parameters = g_variant_new_tuple(children, 4);
      g_bytes_unref(body);
      g_bytes_unref(command);
    } else {
      gchar* value_text = jsc_value_to_string(value);
      parameters = g_variant_parse(G_VARIANT_TYPE(type_text), value_text, nullptr, nullptr, nullptr);
      g_free(value_text);
    }
    g_free(type_text);
  }
  auto* pending = new Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(message_name, parameters), nullptr, OnReply,
                                       pending);
  g_free(message_name);
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* send = jsc_value_new_function(context, nullptr, G_CALLBACK(Send),
                                          GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr, G_TYPE_NONE, 5,
                                          JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE,
                                          JSC_TYPE_VALUE);
  jsc_context_set_value(context, "__rawSendNative", send);
  g_object_unref(send);
  JSCValue* done = jsc_context_evaluate(
      context,
      "window.__rawSend = (name, type, value) => new Promise((resolve, reject) =>"
      " __rawSendNative(name, type, value, resolve, reject));",
      -1);
  if (done) g_object_unref(done);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                   nullptr);
}
