// One page call as the framework hands it to the command handler, and the
// handle that answers it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/common/managed_states.h"
#include "shell/common/out_of_memory.h"
#include "shell/common/status.h"

namespace vendoria {

using Json = nlohmann::json;

// Answers one call exactly once: with a JSON value (already written as text)
// or with a rejection text. Later answers are ignored. A sink throws only
// before it sends anything, when memory runs out.
class Reply {
 public:
  // on_answer(ok, text): text is JSON when ok, the rejection message otherwise.
  using Sink = std::function<void(bool ok, std::string text)>;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}

  void Resolve(std::string json_text) { Answer(true, std::move(json_text)); }
  void Reject(std::string message) { Answer(false, std::move(message)); }
  bool answered() const { return answered_.load(); }

 private:
  void Answer(bool ok, std::string text) {
    if (answered_.exchange(true)) return;
    Sink sink = std::move(sink_);
    if (!sink) return;
    // A sink that could not allocate what carries the answer has sent
    // nothing: the call is answered with the short out-of-memory text.
    if (!RunsWithinMemory([&] { sink(ok, std::move(text)); })) {
      RunsWithinMemory([&] { sink(false, kOutOfMemoryText); });
    }
  }
  std::atomic<bool> answered_{false};
  Sink sink_;
};

using ReplyPtr = std::shared_ptr<Reply>;

// Runs `work`, which answers `reply`. When an allocation fails in it, what
// it took is freed as the failure unwinds and the call is answered
// kOutOfMemoryText instead, an answer that asks for next to no memory; the
// process goes on.
template <typename Work>
void RunAnswering(Reply& reply, Work&& work) {
  if (!RunsWithinMemory(work)) reply.Reject(kOutOfMemoryText);
}

// The arguments of a call as they arrived and before anything read them:
// JSON text, or raw bytes when `bytes`. `text` points into memory that
// `owner` keeps alive (the message that holds an inline body, or a sealed
// file's mapping), so the text moves from thread to thread uncopied.
struct ArgumentText {
  std::string_view text;
  bool bytes = false;
  std::shared_ptr<const void> owner;

  friend bool operator==(const ArgumentText& a, const ArgumentText& b) {
    return a.bytes == b.bytes && a.text == b.text;
  }
};

// The arguments of a call: a JSON value (normally an object of named
// arguments), or raw bytes; or, until its command's task reads it, the text
// they arrived as.
using Payload = std::variant<Json, std::vector<uint8_t>, ArgumentText>;

// Turns a payload that is still ArgumentText into its JSON value (an empty
// text is the empty object) or its bytes, in place; any other payload is
// left as it is. Each argument is held to the JSON reader's nesting limit on
// its own. The error is the text the page receives: "command arguments are
// not valid JSON".
Status ReadPayload(Payload* payload);

// Test seam: when set, called with the text's size on the thread that is
// about to read an argument text, before it reads it. Set it before the
// first call arrives.
void SetArgumentReadHookForTesting(void (*hook)(size_t size));

struct Invoke {
  std::string name;  // as the page wrote it
  Payload payload;
  ReplyPtr reply;
  const ManagedStates* states = nullptr;  // the application's managed state
};

}  // namespace vendoria
