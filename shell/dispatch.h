// The shell's command handler: recognises the thirteen command names and
// starts the matching command as a task on the shared runtime.
#pragma once

#include <functional>
#include <string_view>

#include "shell/common/invoke.h"

namespace vendoria {

enum class CommandId {
  kDbRun, kDbAll, kDbOpen, kDbExec, kDbFirst, kDbClose,
  kSecretGet, kSecretSet, kHttpFetch, kPrinterList,
  kSecretDelete, kPrinterCheck, kPrinterWrite,
  kNone,
};

// Matches a name byte for byte against the command names of its byte length.
CommandId MatchCommand(std::string_view name);

// Runs `run` in a task of the shared runtime once the call's arguments are
// read there; a call whose arguments do not read is rejected with that text,
// and one whose work or reply cannot be allocated with kOutOfMemoryText.
void RunWithArguments(Invoke invoke, std::function<void(Invoke&)> run);

// Starts the matching command's task and returns true; returns false, without
// answering, when the name matches no command. The caller then rejects the
// call with NotFoundText(name).
bool dispatch_command(Invoke invoke);

// The single-call entry of the same handler.
bool dispatch_command_once(Invoke invoke);

// "Command {} not found".
std::string NotFoundText(std::string_view name);

// The text given when a command that takes `desktop` finds no such state.
std::string StateNotManagedText(std::string_view command);

}  // namespace vendoria

namespace vendoria {

// The framework's side of one call: hands it to dispatch_command and, when no
// command bears the name, rejects it with NotFoundText.
void HandleCall(Invoke invoke);

}  // namespace vendoria
