// What the page's web process and the program say to each other about one
// command call: the program's own origin, the names and GVariant layouts of
// the two messages, and the start-up data the web process receives.
//
// A call goes from the web process to the program as the message kInvoke
// with (key, name, is_bytes, body): the per-launch invoke key, the command
// name as the page wrote it (UTF-8, any bytes), whether the body is a raw
// bytes payload, and the body (JSON text, or the raw bytes). A body longer
// than kInlineArgumentLimit travels instead as (key, name, is_bytes, handle,
// size): in a sealed memory file passed beside the message, the body and a
// NUL byte, `size` bytes without the NUL. Its reply is the
// message kReply, either (ok, text) with the text inline as a bytestring, or
// (ok, handle) with the text in a sealed memory file passed beside the
// message; in both cases the text ends with a NUL byte. `ok` says whether the
// text is the JSON answer or the rejection message.
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vendoria::wire {

// The program's own scheme and the origin of its pages; the same at every
// start, so the page's local storage survives a restart.
inline constexpr std::string_view kScheme = "vendoria";
inline constexpr std::string_view kOrigin = "vendoria://localhost";

// Whether `uri` is a page of the program's own origin.
bool IsLocalPage(std::string_view uri);

inline constexpr char kInvoke[] = "vendoria.invoke";
inline constexpr char kReply[] = "vendoria.reply";
inline constexpr char kInvokeType[] = "(saybay)";
inline constexpr char kSealedInvokeType[] = "(saybht)";
inline constexpr char kInlineReplyType[] = "(bay)";
inline constexpr char kSealedReplyType[] = "(bh)";
// The web process's start-up data: (invoke key).
inline constexpr char kStartupType[] = "(s)";

// Replies longer than this travel in a sealed memory file.
inline constexpr size_t kInlineReplyLimit = 64 * 1024;
// Call bodies longer than this travel in a sealed memory file.
inline constexpr size_t kInlineArgumentLimit = 64 * 1024;

// Where a call's body travels when it is not inline: the index of its file
// in the message's descriptor list, and its size as the sender gives it.
struct SealedBody {
  int32_t handle = -1;
  uint64_t size = 0;
};

// The fields of one kInvoke message; views into the message's parameters.
struct InvokeFields {
  std::string_view key;
  std::string_view name;
  bool bytes = false;
  std::span<const uint8_t> body;   // an inline body
  std::optional<SealedBody> sealed;  // or a body in a file
};

// A floating kInvoke parameter tuple. `name` and `body` are kept, not copied.
GVariant* InvokeParameters(std::string_view key, GBytes* name, bool bytes, GBytes* body);

// A floating kInvoke parameter tuple for a body of `size` bytes in a sealed
// file, handle 0 of the message's descriptor list.
GVariant* SealedInvokeParameters(std::string_view key, GBytes* name, bool bytes, uint64_t size);

// Reads kInvoke parameters of either form; nullopt for no parameters or any
// other layout.
std::optional<InvokeFields> ReadInvokeParameters(GVariant* parameters);

// A floating inline reply tuple; `text` is copied with a NUL byte after it.
GVariant* InlineReplyParameters(bool ok, std::string_view text);

// A floating sealed-file reply tuple: the file is handle 0 of the message's
// descriptor list.
GVariant* SealedReplyParameters(bool ok);

// The fields of one kReply message: the inline text (NUL-terminated), or the
// index of the sealed file in the message's descriptor list.
struct ReplyFields {
  bool ok = false;
  std::optional<std::string_view> text;
  int32_t handle = -1;
};

// Reads kReply parameters; nullopt for any other layout or an inline text
// without its NUL byte.
std::optional<ReplyFields> ReadReplyParameters(GVariant* parameters);

}  // namespace vendoria::wire
