// The web-process side of the command bridge: a module the web engine loads
// into each page's process. In the main frame of a page of the program's own
// origin it defines window.__VENDORIA_BRIDGE__.invoke(name, args), which
// sends each call to the program as a message carrying the invoke key (kept
// here, never given to page script) and turns the reply into the promise's
// value: parsed from JSON text, or a rejection text.
#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/web_extension/bridge_wire.h"
#include "shell/web_extension/sealed_text.h"
#include "shell/web_extension/unit_buffer.h"
#include "shell/web_extension/utf16_text.h"

namespace vendoria::wire {
namespace {

struct ExtensionState {
  WebKitWebExtension* extension = nullptr;
  std::string key;
};

ExtensionState* g_state = nullptr;  // lives as long as the process

// Run once per document: takes the native `post` and `take` and defines the
// frozen, non-configurable bridge object. The page's own scripts have not run
// yet, so the built-ins captured here are the original ones. `accept` settles
// a call with the answer `take` parses, or rejects it when there is none.
constexpr char kDefineBridge[] = R"JS((function (post, take, room) {
  "use strict";
  const P = Promise, AB = ArrayBuffer, isView = ArrayBuffer.isView, U8 = Uint8Array;
  const stringify = JSON.stringify, S = String, apply = Reflect.apply;
  const encoder = new TextEncoder(), encodeInto = TextEncoder.prototype.encodeInto;
  function accept(resolve, reject) {
    let value;
    try {
      value = take();
    } catch (e) {
      reject("the command bridge answered with invalid JSON");
      return;
    }
    resolve(value);
  }
  function invoke(name, args) {
    return new P(function (resolve, reject) {
      const command = S(name);
      if (args instanceof AB) {
        post(command, new U8(args), resolve, reject, accept);
      } else if (isView(args)) {
        post(command, new U8(args.buffer, args.byteOffset, args.byteLength), resolve, reject, accept);
      } else {
        const text = stringify(args === undefined ? {} : args);
        if (text === undefined || text.length <= SHORT_TEXT) {
          post(command, text === undefined ? "{}" : text, resolve, reject, accept);
        } else {
          // A long text is written as UTF-8 straight into the module's room
          // (at most three bytes a unit), then posted as its length there.
          post(command, apply(encodeInto, encoder, [text, room(text.length * 3)]).written, resolve, reject, accept);
        }
      }
    });
  }
  Object.defineProperty(window, "__VENDORIA_BRIDGE__", {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false
  });
}))JS";

// One call waiting for its reply.
struct PendingCall {
  PendingCall(JSCValue* resolve_with, JSCValue* reject_with, JSCValue* accept_with)
      : context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(resolve_with)))),
        resolve(JSC_VALUE(g_object_ref(resolve_with))),
        reject(JSC_VALUE(g_object_ref(reject_with))),
        accept(JSC_VALUE(g_object_ref(accept_with))) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  JSCContext* context;
  JSCValue* resolve;
  JSCValue* reject;
  JSCValue* accept;  // (resolve, reject): settles with what `take` parses
  ~PendingCall() {
    g_object_unref(resolve);
    g_object_unref(reject);
    g_object_unref(accept);
    g_object_unref(context);
  }
};

// The answer text `take` parses, as UTF-16: set only while `accept` runs.
struct StagedText {
  const char16_t* units;
  size_t size;
};
const StagedText* g_staged = nullptr;

// Owns one engine string.
struct EngineString {
  explicit EngineString(JSStringRef s) : string(s) {}
  EngineString(const EngineString&) = delete;
  EngineString& operator=(const EngineString&) = delete;
  ~EngineString() { JSStringRelease(string); }
  JSStringRef string;
};

// The memory a large answer passes through on its way to `take`, kept a few
// seconds for the next one: memory already touched fills several times
// faster than fresh memory. Used only from the conversion to `take`, which
// is the first thing `accept` does, so an answer arriving later never finds
// it in use.
struct SpareRoom {
  std::optional<UnitBuffer> units;
  std::unique_ptr<char[]> chunk;  // kChunkSize bytes on their way from the file
  guint release = 0;              // the timer that frees both
};
SpareRoom g_spare;
constexpr guint kSpareSeconds = 10;
constexpr size_t kChunkSize = 256 * 1024;  // stays in cache between the read and the conversion

// The spare room, with room for `units` code units.
Result<SpareRoom*> RoomFor(size_t units) {
  if (!g_spare.units || g_spare.units->capacity() < units) {
    g_spare.units.reset();  // the old room goes before the new one is taken
    Result<UnitBuffer> room = UnitBuffer::Allocate(units);
    if (!room.ok()) return Result<SpareRoom*>::Error(room.error());
    g_spare.units.emplace(std::move(room).value());
  }
  if (!g_spare.chunk) g_spare.chunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
  if (g_spare.release) g_source_remove(g_spare.release);
  g_spare.release = g_timeout_add_seconds(kSpareSeconds, [](gpointer) -> gboolean {
    g_spare.units.reset();
    g_spare.chunk.reset();
    g_spare.release = 0;
    return G_SOURCE_REMOVE;
  }, nullptr);
  return &g_spare;
}

// An engine string that reads `units` where they are, when the engine offers
// that (the call is exported but not in its public headers): a large answer
// is then never copied before it is parsed, and the copy would land in fresh
// memory. Otherwise a copy. The string must be released before `units` are
// freed; parsing keeps nothing of it, every value it makes is its own.
JSStringRef StringOver(const char16_t* units, size_t size) {
  using NoCopy = JSStringRef (*)(const JSChar*, size_t);
  static const NoCopy no_copy =
      reinterpret_cast<NoCopy>(dlsym(RTLD_DEFAULT, "JSStringCreateWithCharactersNoCopy"));
  const auto* chars = reinterpret_cast<const JSChar*>(units);
  return no_copy ? no_copy(chars, size) : JSStringCreateWithCharacters(chars, size);
}

// The native `take`: the staged answer parsed in the calling page's engine,
// straight from its UTF-16 units; throws when it is not JSON. Parsing here
// rather than handing the page's JSON.parse a string spares the collector a
// string as large as the answer.
JSValueRef Take(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef* exception) {
  const StagedText* staged = std::exchange(g_staged, nullptr);
  if (!staged) return JSValueMakeUndefined(context);
  EngineString json(StringOver(staged->units, staged->size));
  JSValueRef value = JSValueMakeFromJSONString(context, json.string);
  if (!value) {
    EngineString message(JSStringCreateWithUTF8CString("not JSON"));
    *exception = JSValueMakeString(context, message.string);
    return JSValueMakeUndefined(context);
  }
  return value;
}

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
    return RejectWith(call, "the command bridge answered with invalid JSON");
  }
  Settle(call, true, value);
}

// The same for a reply text in a sealed file. An answer there is large, and
// would spend most of its way to the page in the engine's own decoding of
// UTF-8, several times slower than the conversion here.
void SettleWithFile(PendingCall& call, bool ok, int fd) {
  Result<SealedTextFile> file = SealedTextFile::Open(fd);
  if (!file.ok()) return RejectWith(call, "the command bridge reply cannot be read: " + file.error());
  const SealedTextFile& text = file.value();
  if (!ok) {
    std::string whole(text.size(), '\0');
    Result<size_t> read = text.Read(0, whole.data(), whole.size());
    if (!read.ok()) return RejectWith(call, "the command bridge reply cannot be read: " + read.error());
    return SettleWithText(call, false, whole.data(), whole.size());
  }
  Result<SpareRoom*> room = RoomFor(text.size());
  if (!room.ok()) return RejectWith(call, "the command bridge reply cannot be read: " + room.error());
  char16_t* units = room.value()->units->data();
  Result<size_t> converted = ToUtf16InPieces(
      text.size(), [&text](size_t offset, char* out, size_t n) { return text.Read(offset, out, n); },
      room.value()->chunk.get(), kChunkSize, units);
  if (!converted.ok()) return RejectWith(call, "the command bridge answered with invalid JSON");
  const StagedText staged{units, converted.value()};
  g_staged = &staged;
  JSCValue* result =
      jsc_value_function_call(call.accept, JSC_TYPE_VALUE, call.resolve, JSC_TYPE_VALUE, call.reject, G_TYPE_NONE);
  g_staged = nullptr;
  if (result) g_object_unref(result);
}

// Drops `reply` and closes `fd` once nothing more urgent is pending.
void ReleaseWhenIdle(WebKitUserMessage* reply, UniqueFd fd) {
  struct Held {
    WebKitUserMessage* reply;
    UniqueFd fd;
  };
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
      new Held{reply, std::move(fd)},
      [](gpointer data) {
        auto* held = static_cast<Held*>(data);
        g_object_unref(held->reply);
        delete held;
      });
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
    if (!fd.valid()) {
      RejectWith(*call, "the command bridge reply cannot be read: reply file missing");
    } else {
      SettleWithFile(*call, fields->ok, fd.get());
    }
    // The page goes on with the answer only once this returns; closing the
    // last descriptors of a large file frees its pages, which can wait
    // until the page is idle.
    return ReleaseWhenIdle(reply, std::move(fd));
  }
  g_object_unref(reply);
}

// The memory long call texts are written into as UTF-8: a Uint8Array of the
// page's engine (memory from outside the engine's own heap cannot be lent
// to it), held here and kept a few seconds for the next long call, as the
// reply room is, because memory already touched fills faster.
struct ArgumentRoom {
  JSCContext* context = nullptr;  // whose array it is
  JSCValue* array = nullptr;
  guint release = 0;
};
ArgumentRoom g_argument_room;

void DropArgumentRoom() {
  if (g_argument_room.array) g_object_unref(g_argument_room.array);
  g_argument_room.array = nullptr;
  g_argument_room.context = nullptr;
}

// The native `room`: a Uint8Array of at least `size` bytes, the same one
// from call to call while it is large enough.
JSCValue* Room(double size, gpointer) {
  JSCContext* context = jsc_context_get_current();  // the calling page's
  if (!(size >= 0 && size <= 8.0 * 1024 * 1024 * 1024)) return jsc_value_new_undefined(context);
  const auto needed = static_cast<size_t>(size);
  if (g_argument_room.context != context ||
      (g_argument_room.array && jsc_value_typed_array_get_size(g_argument_room.array) < needed)) {
    DropArgumentRoom();  // the old room goes before the new one is taken
  }
  if (!g_argument_room.array) {
    g_argument_room.array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, needed);
    // A room the engine will not give fails the call, as a size out of bounds does.
    if (!g_argument_room.array) return jsc_value_new_undefined(context);
    g_argument_room.context = context;
  }
  if (g_argument_room.release) g_source_remove(g_argument_room.release);
  g_argument_room.release = g_timeout_add_seconds(kSpareSeconds, [](gpointer) -> gboolean {
    DropArgumentRoom();
    g_argument_room.release = 0;
    return G_SOURCE_REMOVE;
  }, nullptr);
  return JSC_VALUE(g_object_ref(g_argument_room.array));
}

// The message for a call whose body is `body`: inline when short, otherwise
// in a sealed file (inline too when no file can be made). `held`, when
// given, holds `body` and goes inline as it is.
WebKitUserMessage* CallMessage(GBytes* name, bool is_bytes, std::string_view body, GBytes* held = nullptr) {
  if (body.size() > kInlineArgumentLimit) {
    Result<UniqueFd> sealed = SealText(body);
    if (sealed.ok()) {
      GUnixFDList* list = g_unix_fd_list_new();
      g_unix_fd_list_append(list, sealed.value().get(), nullptr);  // a duplicate; ours closes here
      WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
          kInvoke, SealedInvokeParameters(g_state->key, name, is_bytes, body.size()), list);
      g_object_unref(list);
      return message;
    }
  }
  GBytes* bytes = held ? g_bytes_ref(held) : g_bytes_new(body.data(), body.size());
  WebKitUserMessage* message = webkit_user_message_new(kInvoke, InvokeParameters(g_state->key, name, is_bytes, bytes));
  g_bytes_unref(bytes);
  return message;
}

// The native half of invoke: (name, body, resolve, reject, accept), the
// body a short JSON text, a Uint8Array, or the length of a JSON text just
// written into the room.
void Post(JSCValue* name, JSCValue* body, JSCValue* resolve, JSCValue* reject, JSCValue* accept,
          gpointer page_id) {
  auto call = std::make_unique<PendingCall>(resolve, reject, accept);
  WebKitWebPage* page =
      webkit_web_extension_get_page(g_state->extension, *static_cast<guint64*>(page_id));
  if (!page) return RejectWith(*call, "the page is gone");

  GBytes* name_bytes = jsc_value_to_string_as_bytes(name);
  WebKitUserMessage* message;
  if (jsc_value_is_typed_array(body)) {
    gsize length = 0;
    const void* data = jsc_value_typed_array_get_data(body, &length);
    message = CallMessage(name_bytes, true, std::string_view(static_cast<const char*>(data), length));
  } else if (jsc_value_is_number(body)) {
    const double written = jsc_value_to_double(body);
    gsize room_size = 0;
    const void* text = g_argument_room.array ? jsc_value_typed_array_get_data(g_argument_room.array, &room_size) : nullptr;
    if (!text || !(written >= 0 && written <= static_cast<double>(room_size))) {
      g_bytes_unref(name_bytes);
      return RejectWith(*call, "the command bridge cannot send these arguments");
    }
    message = CallMessage(name_bytes, false, std::string_view(static_cast<const char*>(text), static_cast<size_t>(written)));
  } else {
    GBytes* text = jsc_value_to_string_as_bytes(body);
    gsize size = 0;
    const void* data = g_bytes_get_data(text, &size);
    message = CallMessage(name_bytes, false, std::string_view(static_cast<const char*>(data), size), text);
    g_bytes_unref(text);
  }
  g_bytes_unref(name_bytes);
  webkit_web_page_send_message_to_view(page, message, nullptr, &OnReply, call.release());
}

// The native `take` of this frame's document. It is made with the engine's
// own interface, the only one that parses UTF-16 text, and reaches the
// GLib side through a global that exists only until this returns (no page
// script runs in between).
JSCValue* NewTake(WebKitFrame* frame, WebKitScriptWorld* world, JSCContext* context) {
  constexpr char kSlot[] = "__vendoria_take__";
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef engine = webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
  EngineString slot(JSStringCreateWithUTF8CString(kSlot));
  JSObjectRef global = JSContextGetGlobalObject(engine);
  JSObjectSetProperty(engine, global, slot.string, JSObjectMakeFunctionWithCallback(engine, nullptr, &Take),
                      kJSPropertyAttributeDontEnum, nullptr);
  JSCValue* take = jsc_context_get_value(context, kSlot);
  JSObjectDeleteProperty(engine, global, slot.string, nullptr);
  return take;
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (world != webkit_script_world_get_default() || !webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !IsLocalPage(uri)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* page_id = g_new(guint64, 1);
  *page_id = webkit_web_page_get_id(page);
  JSCValue* post = jsc_value_new_function(context, nullptr, G_CALLBACK(Post), page_id, g_free, G_TYPE_NONE, 5,
                                          JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE,
                                          JSC_TYPE_VALUE);
  JSCValue* take = NewTake(frame, world, context);
  JSCValue* room = jsc_value_new_function(context, nullptr, G_CALLBACK(Room), nullptr, nullptr, JSC_TYPE_VALUE, 1,
                                          G_TYPE_DOUBLE);
  // Texts of at most this many units are never longer than the inline limit
  // as UTF-8.
  std::string source = kDefineBridge;
  constexpr std::string_view kShortText = "SHORT_TEXT";
  source.replace(source.find(kShortText), kShortText.size(), std::to_string(kInlineArgumentLimit / 3));
  JSCValue* define = jsc_context_evaluate(context, source.c_str(), -1);
  JSCValue* done = jsc_value_function_call(define, JSC_TYPE_VALUE, post, JSC_TYPE_VALUE, take, JSC_TYPE_VALUE, room,
                                           G_TYPE_NONE);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("command bridge not defined: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  if (done) g_object_unref(done);
  g_object_unref(define);
  g_object_unref(take);
  g_object_unref(room);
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
