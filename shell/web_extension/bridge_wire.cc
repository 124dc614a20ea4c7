/*
 * Builds and reads the GVariant tuples of the invoke and reply messages, in their inline and
 * sealed-file forms, and tells whether a URI belongs to the program's origin. The builders return
 * floating tuples whose bytestring children keep the given GBytes rather than copying them. The
 * readers fetch children by index and return views into the parameters, so the parameters must
 * outlive the fields they yield. Both sealed builders name descriptor 0 of the message's list.
 */
#include "shell/web_extension/bridge_wire.h"

#include <cstring>
#include <initializer_list>
#include <vector>

namespace vendoria::wire {
namespace {

std::span<const uint8_t> ByteArray(GVariant* array) {
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(array, &size, 1);
  // An empty array may come back with a null data pointer, so the view is left empty instead of
  // pairing that pointer with a size.
  if (size == 0) return {};
  return {static_cast<const uint8_t*>(data), size};
}

std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// (key, name, bytes, then `rest`) as one floating tuple.
GVariant* CallTuple(std::string_view key, GBytes* name, bool bytes, std::initializer_list<GVariant*> rest) {
  // g_variant_new_string needs a NUL-terminated string, and a string_view need not end in one.
  std::string key_text(key);
  std::vector<GVariant*> children = {
      g_variant_new_string(key_text.c_str()),
      g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, name, TRUE),
      g_variant_new_boolean(bytes),
  };
  // The extra children go after the three shared ones, so key, name and bytes sit at indexes 0 to
  // 2 in both invoke layouts.
  children.insert(children.end(), rest);
  return g_variant_new_tuple(children.data(), children.size());
}

}  // namespace

bool IsLocalPage(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  if (uri.size() == kOrigin.size()) return true;
  char next = uri[kOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

GVariant* InvokeParameters(std::string_view key, GBytes* name, bool bytes, GBytes* body) {
  return CallTuple(key, name, bytes, {g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, body, TRUE)});
}

GVariant* SealedInvokeParameters(std::string_view key, GBytes* name, bool bytes, uint64_t size) {
  return CallTuple(key, name, bytes, {g_variant_new_handle(0), g_variant_new_uint64(size)});
}

std::optional<InvokeFields> ReadInvokeParameters(GVariant* parameters) {
  if (!parameters) return std::nullopt;
  // The exact type decides which tail is read: a handle and size at 3 and 4, or a bytestring at 3.
  const bool sealed = g_variant_is_of_type(parameters, G_VARIANT_TYPE(kSealedInvokeType));
  if (!sealed && !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kInvokeType))) return std::nullopt;
  // The children are views into the parameters, which outlive the fields.
  InvokeFields fields;
  GVariant* key = g_variant_get_child_value(parameters, 0);
  fields.key = g_variant_get_string(key, nullptr);
  g_variant_unref(key);
  GVariant* name = g_variant_get_child_value(parameters, 1);
  fields.name = AsText(ByteArray(name));
  g_variant_unref(name);
  GVariant* bytes = g_variant_get_child_value(parameters, 2);
  fields.bytes = g_variant_get_boolean(bytes);
  g_variant_unref(bytes);
  if (sealed) {
    SealedBody body;
    // "h" yields the index into the descriptor list, not the descriptor itself. The size is not
    // checked here.
    g_variant_get_child(parameters, 3, "h", &body.handle);
    g_variant_get_child(parameters, 4, "t", &body.size);
    fields.sealed = body;
    return fields;
  }
  GVariant* body = g_variant_get_child_value(parameters, 3);
  fields.body = ByteArray(body);
  g_variant_unref(body);
  return fields;
}

GVariant* InlineReplyParameters(bool ok, std::string_view text) {
  // One buffer: the text and its NUL byte, handed to the variant whole.
  char* copy = static_cast<char*>(g_malloc(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  // The GBytes takes ownership of the g_malloc'd buffer. An empty text becomes a single NUL byte,
  // so the reader's NUL check still passes.
  GBytes* bytes = g_bytes_new_take(copy, text.size() + 1);
  GVariant* children[] = {
      g_variant_new_boolean(ok),
      g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE),
  };
  // The bytestring child holds its own reference, so ours is dropped here.
  g_bytes_unref(bytes);
  return g_variant_new_tuple(children, 2);
}

GVariant* SealedReplyParameters(bool ok) { return g_variant_new("(bh)", ok, 0); }

std::optional<ReplyFields> ReadReplyParameters(GVariant* parameters) {
  if (!parameters) return std::nullopt;
  ReplyFields fields;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE(kInlineReplyType))) {
    GVariant* text = g_variant_get_child_value(parameters, 1);
    std::span<const uint8_t> bytes = ByteArray(text);
    g_variant_unref(text);
    // The NUL byte is cut from the view. For example, "{}" arrives as 3 bytes and yields a 2-byte
    // text.
    if (bytes.empty() || bytes.back() != 0) return std::nullopt;
    fields.text = AsText(bytes.first(bytes.size() - 1));
  } else if (g_variant_is_of_type(parameters, G_VARIANT_TYPE(kSealedReplyType))) {
    GVariant* handle = g_variant_get_child_value(parameters, 1);
    fields.handle = g_variant_get_handle(handle);
    g_variant_unref(handle);
  } else {
    return std::nullopt;
  }
  // The ok flag is read last because both reply layouts keep it at index 0.
  GVariant* ok = g_variant_get_child_value(parameters, 0);
  fields.ok = g_variant_get_boolean(ok);
  g_variant_unref(ok);
  return fields;
}

}  // namespace vendoria::wire
