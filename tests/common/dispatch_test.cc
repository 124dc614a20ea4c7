/*
 * Tests the command dispatcher from name to answer. MatchCommand maps a name to a CommandId by
 * exact bytes. CallSync runs one call and reports its ok flag, its answer text and how many
 * answers arrived, and the rejection texts for unknown names, missing keys, wrong types and
 * too-deep values are compared word for word. A fixture gives each test its own temporary folder
 * and desktop state, whose data folder must not appear when arguments fail. A read hook, counted
 * in globals shared by two tests, shows where argument text is read, and Reply is checked to
 * answer once even when its sink throws.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "shell/common/desktop_state.h"
#include "shell/common/json_text.h"
#include "shell/common/runtime.h"
#include "shell/dispatch.h"
#include "tests/support/call_sync.h"

namespace vendoria {
namespace {

using testing::CallSync;
using namespace std::string_literals;

// Each known name matches only its exact bytes: a change of case, added spaces, a prefix, a
// suffix, a trailing NUL and the empty name all give kNone.
TEST(MatchCommand, KnownNamesOnlyByExactBytes) {
  struct Case {
    std::string name;
    CommandId id;
  } cases[] = {
      {"db_run", CommandId::kDbRun},
      {"db_all", CommandId::kDbAll},
      {"db_open", CommandId::kDbOpen},
      {"db_exec", CommandId::kDbExec},
      {"db_first", CommandId::kDbFirst},
      {"db_close", CommandId::kDbClose},
      {"secret_get", CommandId::kSecretGet},
      {"secret_set", CommandId::kSecretSet},
      {"http_fetch", CommandId::kHttpFetch},
      {"printer_list", CommandId::kPrinterList},
      {"secret_delete", CommandId::kSecretDelete},
      {"printer_check", CommandId::kPrinterCheck},
      {"printer_write", CommandId::kPrinterWrite},
      {"DB_OPEN", CommandId::kNone},
      {"db_open ", CommandId::kNone},
      {" db_open", CommandId::kNone},
      {"Db_run", CommandId::kNone},
      {"", CommandId::kNone},
      {"db_openxx", CommandId::kNone},       // 9 bytes: no name of that length
      {"secret_getx", CommandId::kNone},     // 11 bytes
      {"printer_writex", CommandId::kNone},  // 14 bytes
      {"db_ru", CommandId::kNone},
      {std::string("db_run\0", 7), CommandId::kNone},
      {"db_al", CommandId::kNone},
  };
  // Brackets around the name make leading or trailing spaces visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(MatchCommand(c.name), c.id) << "[" << c.name << "]";
}

// Gives every test a fresh folder under the system temp directory and a ManagedStates holding a
// desktop state rooted at dir_/data.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Joining the process id and the test name keeps parallel test processes, and the tests within
    // one run, out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("vendoria-dispatch-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that stopped before TearDown, so the later checks
    // that dir_/data does not exist depend only on this test.
    std::filesystem::remove_all(dir_);
    states_.Manage(MakeDesktopState(dir_ / "data"));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  ManagedStates states_;
};

// The unknown-name text embeds the name unchanged, so "db_open " yields two spaces before "not
// found". An array payload and an unknown key such as "req" both leave the wanted key missing.
TEST_F(DispatchTest, RejectionTextsOfTheBridge) {
  struct Case {
    const char* name;
    Json payload;
    const char* rejection;
  } cases[] = {
      {"DB_OPEN", {{"name", "x"}}, "Command DB_OPEN not found"},
      {"db_open ", {{"name", "x"}}, "Command db_open  not found"},
      {"", Json::object(), "Command  not found"},
      {"db_openxx", Json::object(), "Command db_openxx not found"},
      {"printer_writexx", Json::object(), "Command printer_writexx not found"},
      {"db_all", {{"name", "a.db"}, {"sql", "SELECT 1"}},
       "invalid args `params` for command `db_all`: command db_all missing required key params"},
      {"db_exec", Json::object(),
       "invalid args `name` for command `db_exec`: command db_exec missing required key name"},
      {"db_exec", {{"name", 5}},
       "invalid args `name` for command `db_exec`: invalid type: integer `5`, expected a string"},
      {"db_open", {{"name", nullptr}},
       "invalid args `name` for command `db_open`: invalid type: null, expected a string"},
      {"db_open", {{"name", true}},
       "invalid args `name` for command `db_open`: invalid type: boolean `true`, expected a string"},
      {"db_open", {{"name", 1.5}},
       "invalid args `name` for command `db_open`: invalid type: floating point `1.5`, expected a string"},
      {"db_open", {{"name", -7}},
       "invalid args `name` for command `db_open`: invalid type: integer `-7`, expected a string"},
      {"db_open", {{"name", Json::array()}},
       "invalid args `name` for command `db_open`: invalid type: sequence, expected a string"},
      {"db_open", {{"name", Json::object()}},
       "invalid args `name` for command `db_open`: invalid type: map, expected a string"},
      // The first failing argument is named alone.
      {"db_run", {{"sql", 1}},
       "invalid args `name` for command `db_run`: command db_run missing required key name"},
      {"db_first", {{"name", "a.db"}, {"sql", nullptr}},
       "invalid args `sql` for command `db_first`: invalid type: null, expected a string"},
      {"secret_set", {{"key", "k"}, {"value", 5}},
       "invalid args `value` for command `secret_set`: invalid type: integer `5`, expected a string"},
      {"secret_get", Json::array({"k"}),
       "invalid args `key` for command `secret_get`: command secret_get missing required key key"},
      {"printer_write", {{"address", "tcp:127.0.0.1"}},
       "invalid args `data` for command `printer_write`: command printer_write missing required key data"},
      {"printer_check", {{"address", 12}},
       "invalid args `address` for command `printer_check`: invalid type: integer `12`, expected a string"},
      {"http_fetch", {{"req", Json::object()}},
       "invalid args `request` for command `http_fetch`: command http_fetch missing required key request"},
  };
  for (const auto& c : cases) {
    // count is how many times the reply sink ran; 1 means the call was answered exactly once.
    auto a = CallSync(c.name, c.payload, &states_);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.text, c.rejection) << c.name << " " << c.payload.dump();
    EXPECT_EQ(a.count, 1);
  }
  // Argument failures never reach a service: nothing was created.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data"));
}

// A call body as the page sends it, read as the bridge reads it.
Payload Body(const std::string& text) {
  // Envelope 1 treats the outer object as framing: a member nested too deeply becomes an
  // unreadable value, and only the command that reads that key fails, instead of the whole body.
  Result<Json> args = ReadJson(text, /*envelope=*/1);
  EXPECT_TRUE(args.ok()) << args.error();
  // On a read failure the EXPECT records it and a null Json is returned, so the case still runs
  // and fails on its own terms.
  return args.ok() ? std::move(args).value() : Json();
}

TEST_F(DispatchTest, ValuesNestedTooDeeplyAreRefusedByTheirReader) {
  const std::string deep(100000, '[');
  const std::string deep_value = deep + std::string(100000, ']');
  // over is one level more than kMaxJsonDepth allows, while deep_value is far past the limit.
  const std::string over = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  struct Case {
    const char* name;
    std::string body;
    const char* rejection;
  } cases[] = {
      {"db_all", R"({"name":"a.db","sql":"SELECT ?","params":)" + deep_value + "}",
       "invalid args `params` for command `db_all`: recursion limit exceeded"},
      {"db_first", R"({"name":"a.db","sql":"SELECT ?","params":)" + over + "}",
       "invalid args `params` for command `db_first`: recursion limit exceeded"},
      {"db_run", R"({"params":)" + deep_value + R"(,"name":"a.db","sql":"SELECT ?"})",
       "invalid args `params` for command `db_run`: recursion limit exceeded"},
      // Arguments are read in order: an earlier failure is named first.
      {"db_all", R"({"name":5,"params":)" + deep_value + "}",
       "invalid args `name` for command `db_all`: invalid type: integer `5`, expected a string"},
      {"db_open", R"({"name":)" + deep_value + "}",
       "invalid args `name` for command `db_open`: recursion limit exceeded"},
      {"secret_set", R"({"key":"k","value":)" + over + "}",
       "invalid args `value` for command `secret_set`: recursion limit exceeded"},
      {"http_fetch", R"({"request":{"url":"https://127.0.0.1/","headers":)" + deep_value + "}}",
       "invalid args `request` for command `http_fetch`: recursion limit exceeded"},
      {"printer_write", R"({"address":"tcp:127.0.0.1:9","data":)" + deep_value + "}",
       "invalid args `data` for command `printer_write`: recursion limit exceeded"},
      // -0 is a floating-point number for the reader too.
      {"db_open", R"({"name":-0})",
       "invalid args `name` for command `db_open`: invalid type: floating point `-0.0`, expected a string"},
      // A whole body too deep fails on the first argument read.
      {"db_exec", deep_value, "invalid args `name` for command `db_exec`: recursion limit exceeded"},
      {"secret_get", over, "invalid args `key` for command `secret_get`: recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    // In the db_run case params comes first in the body yet is still the key named, since name and
    // sql read fine; the order that counts is the command's, not the body's.
    auto a = CallSync(c.name, Body(c.body), &states_);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.text, c.rejection) << c.name;
    EXPECT_EQ(a.count, 1);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data"));
  // A value too deep under a key the command does not read changes nothing.
  auto extra = CallSync("printer_check", Body(R"({"address":12,"x":)" + deep_value + "}"), &states_);
  // The error names address, so the too-deep "x" member was never reported.
  EXPECT_EQ(extra.text,
            "invalid args `address` for command `printer_check`: invalid type: integer `12`, expected a string");
}

TEST_F(DispatchTest, ParamsAtTheDepthLimitBindAsText) {
  ASSERT_TRUE(CallSync("db_open", Json{{"name", "a.db"}}, &states_).ok);
  // `params` itself is the outermost of the levels: one array around the
  // value bound at index 1.
  const int inner = kMaxJsonDepth - 1;
  const std::string bound = std::string(inner, '[') + std::string(inner, ']');
  auto a = CallSync("db_first", Body(R"({"name":"a.db","sql":"SELECT ? AS v","params":[)" + bound + "]}"),
                    &states_);
  ASSERT_TRUE(a.ok) << a.text;
  // The nested value comes back as a JSON string holding its own text, so it was bound as text;
  // the brackets need no escaping inside the string.
  EXPECT_EQ(a.text, R"({"v":")" + bound + "\"}");
}

TEST_F(DispatchTest, BytesPayloadNamesTheFirstKey) {
  // A bytes payload cannot supply keyed arguments, so the first key secret_set reads, key, is the
  // one named.
  auto a = CallSync("secret_set", std::vector<uint8_t>{1, 2, 3}, &states_);
  EXPECT_EQ(a.text,
            "invalid args `key` for command `secret_set`: command secret_set expected a value for key key but "
            "the IPC call used a bytes payload");
}

TEST_F(DispatchTest, StateNotManaged) {
  ManagedStates empty;
  // Both name and arguments are valid here, so the only failure left is the missing state.
  auto a = CallSync("db_open", Json{{"name", "x"}}, &empty);
  EXPECT_EQ(a.text, StateNotManagedText("db_open"));
}

// printer_list reads no arguments, so an empty object, an object with unrelated keys and a bytes
// payload must behave alike. Listing printers depends on the host, so only agreement is checked,
// and the texts are compared only when the call fails.
TEST_F(DispatchTest, PrinterListIgnoresItsPayload) {
  auto a = CallSync("printer_list", Json::object(), &states_);
  auto b = CallSync("printer_list", Json{{"x", 1}, {"address", 5}}, &states_);
  auto c = CallSync("printer_list", std::vector<uint8_t>{9}, &states_);
  EXPECT_EQ(a.ok, b.ok);
  EXPECT_EQ(a.ok, c.ok);
  if (!a.ok) {
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.text, c.text);
  }
}

// Counts the argument texts read, and whether any was read on the thread
// that handed the call over.
std::atomic<int> texts_read{0};
// Set by CountRead when any read happens on the thread recorded in caller; each test that installs
// the hook resets both counters and caller first.
std::atomic<bool> read_on_caller{false};
std::thread::id caller;
// The size argument is ignored; only the number of reads and the reading thread matter.
void CountRead(size_t) {
  ++texts_read;
  if (std::this_thread::get_id() == caller) read_on_caller = true;
}

// A call's arguments as the bridge hands them over: the text, unread.
Payload Text(std::string text, bool bytes = false) {
  // The string is moved into a shared owner that travels inside the ArgumentText, so the text
  // lives on after this function returns while the call waits in a queue.
  auto owner = std::make_shared<const std::string>(std::move(text));
  return ArgumentText{*owner, bytes, owner};
}

TEST_F(DispatchTest, ArgumentTextIsReadInTheCommandsTask) {
  caller = std::this_thread::get_id();
  texts_read = 0;
  read_on_caller = false;
  // Installed for this test only and cleared at its end, so other tests run without counting.
  SetArgumentReadHookForTesting(&CountRead);
  struct Case {
    const char* name;
    Payload payload;
    const char* rejection;
    // How many argument texts the call must read: 0 when the name alone decides the answer.
    int reads;
  } cases[] = {
      // Malformed text is refused by every command, printer_list included,
      // with the text of the bridge.
      {"db_open", Text("{\"name\":"), "command arguments are not valid JSON", 1},
      {"printer_list", Text("{x"), "command arguments are not valid JSON", 1},
      {"secret_get", Text(R"({"key":"\ud800"})"), "command arguments are not valid JSON", 1},
      // Bytes after the value, a NUL byte with or without more after it
      // included: the reader never stops short of the text's end.
      {"db_open", Text("{\"name\":\"a\"}\0 anything"s), "command arguments are not valid JSON", 1},
      {"db_open", Text("{\"name\":\"a\"}\0"s), "command arguments are not valid JSON", 1},
      {"db_open", Text("{\"name\":\"a\"} \0"s), "command arguments are not valid JSON", 1},
      {"db_open", Text("{\"name\":\"a\"} x"), "command arguments are not valid JSON", 1},
      {"printer_list", Text("{}\0{}"s), "command arguments are not valid JSON", 1},
      // An unknown name is refused from its name alone: nothing is read.
      {"DB_OPEN", Text("{x"), "Command DB_OPEN not found", 0},
      {"plugin", Text(std::string(1 << 20, '[')), "Command plugin not found", 0},
      // Text that reads is then read as any payload: in order, the first
      // failure named.
      {"db_all", Text(""), "invalid args `name` for command `db_all`: command db_all missing required key name", 1},
      {"secret_set", Text(R"({"key":"k","value":5})"),
       "invalid args `value` for command `secret_set`: invalid type: integer `5`, expected a string", 1},
      {"secret_set", Text(std::string("\0\1", 2), /*bytes=*/true),
       "invalid args `key` for command `secret_set`: command secret_set expected a value for key key but "
       "the IPC call used a bytes payload", 1},
      {"db_first", Text(R"({"name":"a.db","sql":"SELECT ?","params":)" + std::string(100000, '[') +
                        std::string(100000, ']') + "}"),
       "invalid args `params` for command `db_first`: recursion limit exceeded", 1},
  };
  // The lone surrogate escape and the NUL cases show the reader rejects text that a looser parser
  // could accept or stop early on.
  for (auto& c : cases) {
    // Counting from before each call isolates that case's reads from those of earlier cases.
    int before = texts_read;
    auto a = CallSync(c.name, c.payload, &states_);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.text, c.rejection) << c.name;
    // An empty text reads without error and counts as one read, then fails as a missing name
    // rather than as invalid JSON.
    EXPECT_EQ(texts_read - before, c.reads) << c.name;
  }
  // A text that reads well runs the command, white space after its value
  // included.
  auto listed = CallSync("printer_list", Text("{}"), &states_);
  EXPECT_TRUE(listed.ok) << listed.text;
  auto spaced = CallSync("secret_get", Text("{\"key\":\"k\"} \t\r\n"), &states_);
  EXPECT_TRUE(spaced.ok) << spaced.text;
  // No secret was stored under "k", so the answer is JSON null.
  EXPECT_EQ(spaced.text, "null");
  // Every read in this test happened away from the thread that made the calls.
  EXPECT_FALSE(read_on_caller.load());
  SetArgumentReadHookForTesting(nullptr);
  // Every call above failed or only listed printers, so no database or vault file was created.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data"));
}

// Uses the shared runtime directly and no fixture; it relies on the same hook globals as the
// previous test.
TEST(Dispatch, HandlerNeverWaitsForTheCommand) {
  // Occupy every worker: dispatch must still return at once, with a call's
  // argument text handed on unread.
  caller = std::this_thread::get_id();
  texts_read = 0;
  read_on_caller = false;
  SetArgumentReadHookForTesting(&CountRead);
  Runtime& rt = Runtime::Shared();
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  // One blocking task per worker leaves the runtime no free thread to run the dispatched calls.
  for (size_t i = 0; i < rt.worker_count(); ++i) {
    rt.Spawn([&] {
      ++started;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  while (started < static_cast<int>(rt.worker_count())) std::this_thread::yield();
  // An empty ManagedStates makes db_open end with the missing-state answer whatever its arguments.
  ManagedStates states;
  std::atomic<int> answers{0};
  std::string rejection;
  Invoke invoke;
  invoke.name = "printer_list";
  invoke.states = &states;
  invoke.reply = std::make_shared<Reply>([&](bool, std::string) { ++answers; });
  EXPECT_TRUE(dispatch_command(std::move(invoke)));
  Invoke with_text;
  with_text.name = "db_open";
  // Ten MiB of spaces make the text costly to read, and the name's value is an integer; any read
  // before release would show in texts_read at the check below.
  with_text.payload = Text("{\"name\":" + std::string(10 << 20, ' ') + "5}");
  with_text.states = &states;
  with_text.reply = std::make_shared<Reply>([&](bool, std::string text) {
    rejection = std::move(text);
    ++answers;
  });
  EXPECT_TRUE(dispatch_command(std::move(with_text)));
  // No answer and no read yet: dispatch_command only queued both calls.
  EXPECT_EQ(answers.load(), 0);  // queued, not run on this thread
  EXPECT_EQ(texts_read.load(), 0);
  release = true;
  // Waits up to about five seconds for both answers once the workers are released.
  for (int i = 0; i < 5000 && answers < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(answers.load(), 2);
  // printer_list was given no payload, so the single read is db_open's text.
  EXPECT_EQ(texts_read.load(), 1);
  EXPECT_FALSE(read_on_caller.load());
  // The text was read, yet the answer is the missing-state text rather than the integer-type
  // error, so for these arguments the state check decides first.
  EXPECT_EQ(rejection, StateNotManagedText("db_open"));
  SetArgumentReadHookForTesting(nullptr);
}

// The first answer wins; later Resolve and Reject calls do not reach the sink.
TEST(Reply, AnswersExactlyOnce) {
  int calls = 0;
  std::string got;
  Reply r([&](bool ok, std::string text) {
    ++calls;
    got = text;
  });
  r.Resolve("1");
  r.Reject("later");
  r.Resolve("2");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got, "1");
}

// An answer whose carriage cannot be allocated (a large reply's copy, say)
// still answers the call, with the out-of-memory text; a sink that cannot
// carry even that leaves the caller's thread unharmed.
TEST(Reply, AnswerThatCannotBeCarriedRejectsWithOutOfMemory) {
  // Each case lets the sink throw bad_alloc a set number of times before it accepts an answer.
  struct Case {
    int failing_calls;  // how many sink calls throw before one goes through
    std::vector<std::string> delivered;
  } cases[] = {
      {0, {"ok 1"}},
      {1, {"err out of memory"}},
      {2, {}},
  };
  for (const Case& c : cases) {
    int calls = 0;
    std::vector<std::string> delivered;
    // With one failure, Resolve("1") throws inside the sink, Reply retries with a rejection "out
    // of memory", and that goes through. With two failures both attempts throw and nothing is
    // delivered.
    Reply r([&](bool ok, std::string text) {
      if (calls++ < c.failing_calls) throw std::bad_alloc();
      delivered.push_back((ok ? "ok " : "err ") + text);
    });
    r.Resolve("1");
    // Ignored in every case, because the call already counts as answered after Resolve.
    r.Reject("later");
    // Answered holds even when no text could be delivered, so a failed sink does not leave the
    // call open.
    EXPECT_TRUE(r.answered());
    EXPECT_EQ(delivered, c.delivered) << c.failing_calls;
  }
}

}  // namespace
}  // namespace vendoria
