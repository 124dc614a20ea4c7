// Result types used across every service interface: a value, or one error text.
// No exceptions cross these interfaces.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vendoria {

// The failure of a command or of a step inside one: a single message text,
// with no code. The page receives the text as its rejection value.
struct CommandError {
  std::string message;
};

// Success, or a CommandError.
class Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message) {
    Status s;
    s.failed_ = true;
    s.message_ = std::move(message);
    return s;
  }
  Status(CommandError e) : failed_(true), message_(std::move(e.message)) {}  // NOLINT

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  bool failed_ = false;
  std::string message_;
};

// A value of type T, or a CommandError.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}            // NOLINT
  Result(CommandError error) : v_(std::move(error)) {}  // NOLINT
  static Result Error(std::string message) { return Result(CommandError{std::move(message)}); }

  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const std::string& error() const { return std::get<1>(v_).message; }
  Status status() const { return ok() ? Status::Ok() : Status::Error(error()); }

 private:
  std::variant<T, CommandError> v_;
};

}  // namespace vendoria
