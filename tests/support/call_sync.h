// Test support: calls a command through the real dispatch and waits for its
// one answer.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "shell/common/invoke.h"
#include "shell/dispatch.h"

namespace vendoria::testing {

struct Answer {
  bool ok = false;
  std::string text;  // JSON when ok, the rejection text otherwise
  int count = 0;     // how many times the call was answered
};

inline Answer CallSync(const std::string& name, Payload payload, const ManagedStates* states,
                       std::chrono::seconds timeout = std::chrono::seconds(60)) {
  auto answer = std::make_shared<Answer>();
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  Invoke invoke;
  invoke.name = name;
  invoke.payload = std::move(payload);
  invoke.states = states;
  invoke.reply = std::make_shared<Reply>([answer, done](bool ok, std::string text) {
    answer->ok = ok;
    answer->text = std::move(text);
    if (++answer->count == 1) done->set_value();
  });
  HandleCall(std::move(invoke));
  if (future.wait_for(timeout) != std::future_status::ready) {
    return Answer{false, "<no answer>", 0};
  }
  return *answer;
}

}  // namespace vendoria::testing
