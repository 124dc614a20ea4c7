// A web-process module for tests only: it gives the main frame of every page
// window.__rawSend(name, type, value), which sends the program any message a
// broken or hostile web process could: any name, no parameters (type null)
// or parameters of any GVariant type written in GVariant text form, or
// (type "huge") a call of the right layout whose body is `value` bytes, or
// (type "file") a call with the invoke key whose body travels beside it in
// a descriptor made as `value` says:
//   { text, seals: letters of "wsg" (write, shrink, grow), size: the size
//     the message gives (the text's by default), end: false for no NUL byte
//     after the text, kind: "memfd" (default), "pipe", "tmp" (an ordinary
//     file), "none" (no descriptor) or "inline" (the text, as it is, in the
//     message itself, with no descriptor, NUL byte or size), handle: the
//     index the message gives, command: the command called
//     ("harness_digest" by default), json: true for a body of JSON arguments
//     rather than bytes }
// The promise resolves with [reply name,
// reply parameters as GVariant text] or rejects with the engine's error
// message.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

namespace {

WebKitWebExtension* g_extension = nullptr;
std::string g_key;  // the real module's invoke key: a subverted web process holds it too

// A property of the object `shape` as text, number or boolean.
std::string TextOf(JSCValue* shape, const char* name, const char* otherwise) {
  JSCValue* v = jsc_value_object_get_property(shape, name);
  std::string out = otherwise;
  if (jsc_value_is_string(v)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    out.assign(data, size);
    g_bytes_unref(bytes);
  }
  g_object_unref(v);
  return out;
}
double NumberOf(JSCValue* shape, const char* name, double otherwise) {
  JSCValue* v = jsc_value_object_get_property(shape, name);
  double out = jsc_value_is_number(v) ? jsc_value_to_double(v) : otherwise;
  g_object_unref(v);
  return out;
}

// The descriptor and parameters of a "file" call; the list is null for none.
GVariant* FileCall(JSCValue* shape, GUnixFDList** list) {
  std::string text = TextOf(shape, "text", "");
  std::string seals = TextOf(shape, "seals", "wsg");
  std::string kind = TextOf(shape, "kind", "memfd");
  std::string name = TextOf(shape, "command", "harness_digest");
  JSCValue* json = jsc_value_object_get_property(shape, "json");
  bool bytes = !(jsc_value_is_boolean(json) && jsc_value_to_boolean(json));
  g_object_unref(json);
  if (kind == "inline") {
    GBytes* command = g_bytes_new(name.data(), name.size());
    GBytes* body = g_bytes_new(text.data(), text.size());
    GVariant* children[] = {g_variant_new_string(g_key.c_str()),
                            g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, command, TRUE),
                            g_variant_new_boolean(bytes),
                            g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, body, TRUE)};
    g_bytes_unref(body);
    g_bytes_unref(command);
    return g_variant_new_tuple(children, 4);
  }
  JSCValue* end = jsc_value_object_get_property(shape, "end");
  if (!jsc_value_is_boolean(end) || jsc_value_to_boolean(end)) text.push_back('\0');
  g_object_unref(end);
  int fd = -1;
  if (kind == "memfd") {
    fd = memfd_create("hostile", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // `sparse` bytes never written stand before the text.
    off_t sparse = static_cast<off_t>(NumberOf(shape, "sparse", 0));
    if (pwrite(fd, text.data(), text.size(), sparse) != static_cast<ssize_t>(text.size())) return nullptr;
    int flags = (seals.find('w') != std::string::npos ? F_SEAL_WRITE : 0) |
                (seals.find('s') != std::string::npos ? F_SEAL_SHRINK : 0) |
                (seals.find('g') != std::string::npos ? F_SEAL_GROW : 0);
    if (flags && fcntl(fd, F_ADD_SEALS, flags) != 0) return nullptr;
  } else if (kind == "pipe") {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
    if (write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) return nullptr;
    close(ends[1]);
    fd = ends[0];
  } else if (kind == "tmp") {
    fd = open(g_get_tmp_dir(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return nullptr;
  }
  if (fd >= 0) {
    *list = g_unix_fd_list_new();
    g_unix_fd_list_append(*list, fd, nullptr);
    close(fd);
  }
  bool has_end = !text.empty() && text.back() == '\0';
  double size = NumberOf(shape, "size", NumberOf(shape, "sparse", 0) + static_cast<double>(text.size() - (has_end ? 1 : 0)));
  GBytes* command = g_bytes_new(name.data(), name.size());
  GVariant* children[] = {g_variant_new_string(g_key.c_str()),
                          g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, command, TRUE),
                          g_variant_new_boolean(bytes),
                          g_variant_new_handle(static_cast<gint32>(NumberOf(shape, "handle", 0))),
                          g_variant_new_uint64(static_cast<guint64>(size))};
  g_bytes_unref(command);
  return g_variant_new_tuple(children, 5);
}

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
  GUnixFDList* list = nullptr;
  if (!jsc_value_is_null(type)) {
    gchar* type_text = jsc_value_to_string(type);
    if (g_str_equal(type_text, "file")) {
      parameters = FileCall(value, &list);
    } else if (g_str_equal(type_text, "huge")) {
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
  WebKitUserMessage* message = list ? webkit_user_message_new_with_fd_list(message_name, parameters, list)
                                    : webkit_user_message_new(message_name, parameters);
  if (list) g_object_unref(list);
  webkit_web_page_send_message_to_view(page, message, nullptr, OnReply, pending);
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

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  g_extension = extension;
  auto* startup = const_cast<GVariant*>(data);
  if (startup && g_variant_is_of_type(startup, G_VARIANT_TYPE("(s)"))) {
    const char* key = nullptr;
    g_variant_get(startup, "(&s)", &key);
    g_key = key;
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                   nullptr);
}
