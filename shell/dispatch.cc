/*
 * Matches a call's name to a command, moves the call into a task on the shared runtime, parses its
 * payload there, then reads the named arguments and hands them to the printer, database, vault or
 * HTTP service. Each command's answer resolves or rejects the call's reply. Printer commands run
 * without any managed state; every other command needs DesktopState and is rejected with
 * StateNotManagedText when it is absent. HandleCall is the outer entry and rejects names that
 * match nothing.
 */
#include "shell/dispatch.h"

#include <utility>

#include "shell/common/command_args.h"
#include "shell/common/desktop_state.h"
#include "shell/common/runtime.h"
#include "shell/db/db_service.h"
#include "shell/http/http_service.h"
#include "shell/printer/printer_service.h"
#include "shell/vault/vault_service.h"

namespace vendoria {

// Switching on the length first means each name is compared only with the names of that byte
// length: "db_open" (7) is checked against db_open and db_exec alone. Any other length, or no
// match, gives kNone.
CommandId MatchCommand(std::string_view name) {
  switch (name.size()) {
    case 6:
      if (name == "db_run") return CommandId::kDbRun;
      if (name == "db_all") return CommandId::kDbAll;
      break;
    case 7:
      if (name == "db_open") return CommandId::kDbOpen;
      if (name == "db_exec") return CommandId::kDbExec;
      break;
    case 8:
      if (name == "db_first") return CommandId::kDbFirst;
      if (name == "db_close") return CommandId::kDbClose;
      break;
    case 10:
      if (name == "secret_get") return CommandId::kSecretGet;
      if (name == "secret_set") return CommandId::kSecretSet;
      if (name == "http_fetch") return CommandId::kHttpFetch;
      break;
    case 12:
      if (name == "printer_list") return CommandId::kPrinterList;
      break;
    case 13:
      if (name == "secret_delete") return CommandId::kSecretDelete;
      if (name == "printer_check") return CommandId::kPrinterCheck;
      if (name == "printer_write") return CommandId::kPrinterWrite;
      break;
    default:
      break;
  }
  return CommandId::kNone;
}

std::string NotFoundText(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string StateNotManagedText(std::string_view command) {
  return "state not managed for field `desktop` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

namespace {

// The value is moved out to resolve the reply; on failure only the error is passed to Reject.
void Answer(const ReplyPtr& reply, Result<JsonText> result) {
  if (result.ok()) {
    reply->Resolve(std::move(result).value());
  } else {
    reply->Reject(result.error());
  }
}

// Reads the arguments in order (the first failure wins) and runs the command.
// Returns the answer; http_fetch answers through the reply itself.
void RunTask(CommandId id, const std::string& name, const Payload& payload, const ManagedStates* states,
             const ReplyPtr& reply) {
// Each use declares `var##_r` and a reference `var` into it, so the value lives to the end of the
// enclosing block. A failed read rejects and returns from RunTask, so later arguments are never
// read.
#define READ_TEXT(var, key)                                          \
  Result<std::string> var##_r = ReadTextArgument(payload, name, key); \
  if (!var##_r.ok()) return reply->Reject(var##_r.error());          \
  const std::string& var = var##_r.value();
#define READ_ANY(var, key)                                          \
  Result<const Json*> var##_r = ReadArgument(payload, name, key);   \
  if (!var##_r.ok()) return reply->Reject(var##_r.error());         \
  const Json& var = *var##_r.value();

  // Printer commands return before the desktop lookup, which is why they work even when no state
  // is managed.
  if (id == CommandId::kPrinterList) return Answer(reply, printer::PrinterList());
  if (id == CommandId::kPrinterCheck) {
    READ_TEXT(address, "address");
    return Answer(reply, printer::PrinterCheck(address));
  }
  if (id == CommandId::kPrinterWrite) {
    READ_TEXT(address, "address");
    READ_TEXT(data, "data");
    return Answer(reply, printer::PrinterWrite(address, data));
  }

  // A null `states` and a missing DesktopState both end in the same rejection.
  DesktopState* desktop = states ? states->Get<DesktopState>() : nullptr;
  if (!desktop) return reply->Reject(StateNotManagedText(name));

  switch (id) {
    case CommandId::kDbOpen: {
      READ_TEXT(db, "name");
      return Answer(reply, db::Open(*desktop, db));
    }
    case CommandId::kDbClose: {
      READ_TEXT(db, "name");
      return Answer(reply, db::Close(*desktop, db));
    }
    case CommandId::kDbExec: {
      READ_TEXT(db, "name");
      READ_TEXT(sql, "sql");
      return Answer(reply, db::Exec(*desktop, db, sql));
    }
    case CommandId::kDbAll:
    case CommandId::kDbFirst:
    case CommandId::kDbRun: {
      READ_TEXT(db, "name");
      READ_TEXT(sql, "sql");
      // `params` is taken as any JSON value, not as text; all three commands read name, sql and
      // params in this order.
      READ_ANY(params, "params");
      if (id == CommandId::kDbAll) return Answer(reply, db::All(*desktop, db, sql, params));
      if (id == CommandId::kDbFirst) return Answer(reply, db::First(*desktop, db, sql, params));
      return Answer(reply, db::Run(*desktop, db, sql, params));
    }
    case CommandId::kSecretGet: {
      READ_TEXT(key, "key");
      return Answer(reply, vault::SecretGet(*desktop, key));
    }
    case CommandId::kSecretSet: {
      READ_TEXT(key, "key");
      READ_TEXT(value, "value");
      return Answer(reply, vault::SecretSet(*desktop, key, value));
    }
    case CommandId::kSecretDelete: {
      READ_TEXT(key, "key");
      return Answer(reply, vault::SecretDelete(*desktop, key));
    }
    case CommandId::kHttpFetch: {
      READ_ANY(request, "request");
      // The reply goes to StartFetch, which answers it later, so Answer is not used here.
      return http::StartFetch(*desktop, request, reply);
    }
    default:
      return reply->Reject(NotFoundText(name));
  }
#undef READ_TEXT
#undef READ_ANY
}

}  // namespace

void RunWithArguments(Invoke invoke, std::function<void(Invoke&)> run) {
  auto shared = std::make_shared<Invoke>(std::move(invoke));
  Runtime::Shared().Spawn([shared, run = std::move(run)] {
    // The reply is copied out before `*shared` is moved from, so RunAnswering keeps a reply to
    // answer through.
    ReplyPtr reply = shared->reply;
    RunAnswering(*reply, [&] {
      // The call goes with the work: however the work ends, its arguments
      // are freed before an out-of-memory answer goes.
      Invoke call = std::move(*shared);
      // The payload is parsed in place; a failure rejects with its message, and `run` is never
      // called.
      Status read = ReadPayload(&call.payload);
      if (!read.ok()) return call.reply->Reject(read.message());
      run(call);
    });
  });
}

bool dispatch_command(Invoke invoke) {
  CommandId id = MatchCommand(invoke.name);
  // An unknown name returns false without touching the reply; the caller must answer it.
  if (id == CommandId::kNone) return false;
  // The arguments are read in the task: here they are still the text they
  // arrived as, however long, and this thread only moves it.
  RunWithArguments(std::move(invoke), [id](Invoke& call) {
    // printer_list reads no argument: its text, once checked to be JSON as
    // every call's is, is let go before the command runs.
    if (id == CommandId::kPrinterList) call.payload = Json();
    RunTask(id, call.name, call.payload, call.states, call.reply);
  });
  return true;
}

bool dispatch_command_once(Invoke invoke) { return dispatch_command(std::move(invoke)); }

}  // namespace vendoria

namespace vendoria {

void HandleCall(Invoke invoke) {
  // The name and reply are copied first because `invoke` is moved into dispatch_command and cannot
  // be read afterwards.
  std::string name = invoke.name;
  ReplyPtr reply = invoke.reply;
  if (!dispatch_command(std::move(invoke))) reply->Reject(NotFoundText(name));
}

}  // namespace vendoria
