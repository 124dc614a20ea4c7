// One page call as the framework hands it to the command handler, and the
// handle that answers it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/common/managed_states.h"

namespace vendoria {

using Json = nlohmann::json;

// Answers one call exactly once: with a JSON value (already written as text)
// or with a rejection text. Later answers are ignored.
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
    if (sink) sink(ok, std::move(text));
  }
  std::atomic<bool> answered_{false};
  Sink sink_;
};

using ReplyPtr = std::shared_ptr<Reply>;

// The arguments of a call: a JSON value (normally an object of named
// arguments), or raw bytes.
using Payload = std::variant<Json, std::vector<uint8_t>>;

struct Invoke {
  std::string name;  // as the page wrote it
  Payload payload;
  ReplyPtr reply;
  const ManagedStates* states = nullptr;  // the application's managed state
};

}  // namespace vendoria
