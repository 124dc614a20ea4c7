// The three vault commands: through their service functions over a private
// environment, and through the real dispatch and the vendoria-invoke harness
// with the key folder moved into a temporary XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "shell/common/desktop_state.h"
#include "shell/common/managed_states.h"
#include "shell/vault/vault_file.h"
#include "shell/vault/vault_service.h"
#include "tests/support/call_sync.h"
#include "tests/vault/vault_test_support.h"

namespace vendoria::vault {
namespace {

using testing::kDamaged;
using testing::kForeign;
using testing::Listing;
using testing::MakeTestEnv;
using testing::PlainTextOf;
using testing::ReadBytes;
using testing::StampOf;
using testing::StorePlainText;
using testing::TempDir;

// Every test of this program that reaches the default environment finds its
// key folder under this temporary XDG_CONFIG_HOME, never the user's own.
class KeyHome : public ::testing::Environment {
 public:
  // Runs once before the first test, so every test, and every harness it starts through
  // std::system, inherits an XDG_CONFIG_HOME that points into the fresh folder.
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    ::setenv("XDG_CONFIG_HOME", (dir_->path() / "config").c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }
  // Read back from the environment rather than kept in a field, so it gives whatever SetUp set,
  // provided nothing has changed the variable since.
  static std::filesystem::path ConfigHome() { return std::getenv("XDG_CONFIG_HOME"); }

 private:
  std::unique_ptr<TempDir> dir_;
};
// The registration runs during static initialisation, before main; gtest then owns the KeyHome
// object and calls its SetUp before any test runs.
[[maybe_unused]] auto* const kKeyHome = ::testing::AddGlobalTestEnvironment(new KeyHome);

// Each test has its own temporary folder, with a "user" folder for the environment and a "data"
// folder for the desktop state, so no two tests share a vault.
class SecretCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = MakeTestEnv(tmp_.path() / "user");
    desktop_ = MakeDesktopState(tmp_.path() / "data");
    // The vault's path is kept so that tests can inspect and stamp the file directly, around the
    // service calls.
    vault_ = desktop_->vault_path;
  }

  std::string Get(const std::string& key) { return Unwrap(SecretGet(*env_, *desktop_, key)); }
  std::string Set(const std::string& key, const std::string& value) {
    return Unwrap(SecretSet(*env_, *desktop_, key, value));
  }
  std::string Delete(const std::string& key) { return Unwrap(SecretDelete(*env_, *desktop_, key)); }

  // The reply text, or "error: " and the rejection.
  static std::string Unwrap(const Result<JsonText>& r) { return r.ok() ? r.value() : "error: " + r.error(); }

  TempDir tmp_;
  std::unique_ptr<VaultEnv> env_;
  std::unique_ptr<DesktopState> desktop_;
  std::filesystem::path vault_;
};

// Get and Delete of an absent key both answer JSON null. The listings show that only the user
// folder and its machine-id exist, so no data folder or vault was made.
TEST_F(SecretCommandsTest, FreshInstallationAnswersNullAndCreatesNothing) {
  EXPECT_EQ(Get("bramwick.tokens.v1"), "null");
  EXPECT_EQ(Delete("bramwick.tokens.v1"), "null");
  EXPECT_EQ(Listing(tmp_.path()), (std::vector<std::string>{"user"}));
  EXPECT_EQ(Listing(tmp_.path() / "user"), (std::vector<std::string>{"machine-id"}));
}

TEST_F(SecretCommandsTest, StoredStringsComeBackUnchanged) {
  const std::string values[] = {
      "line1\nline2\r\nline3",
      "say \"hi\"",
      "back\\slash\\",
      std::string("\x01\x1f\x7f", 3),
      "caf\xC3\xA9 \xF0\x9F\x98\x80",
      "a/b</script>",
      R"({"accessToken":"eyJ.x.y","expiresAt":1700000000})",
      "",
      std::string("nul\0inside", 10),
      std::string(100000, 'x'),
  };
  // Every value overwrites the same key. Get must answer exactly JsonString(value), and parsing
  // that answer must give back the same bytes, including the embedded NUL, the control bytes and
  // the empty string.
  for (const auto& value : values) {
    EXPECT_EQ(Set("bramwick.tokens.v1", value), "null");
    EXPECT_EQ(Get("bramwick.tokens.v1"), JsonString(value));
    EXPECT_EQ(Json::parse(Get("bramwick.tokens.v1")).get<std::string>(), value);
  }
}

TEST_F(SecretCommandsTest, PlainTextHasTheExactEscapesAndKeyOrder) {
  Set("b", "2");
  Set("a", "line\nfeed\ttab \"quoted\" \x01 caf\xC3\xA9 a/b");
  Set("Z", "0");
  Set("", "empty key");
  EXPECT_EQ(PlainTextOf(*env_, vault_),
            "{\"\":\"empty key\",\"Z\":\"0\","
            "\"a\":\"line\\nfeed\\ttab \\\"quoted\\\" \\u0001 caf\xC3\xA9 a/b\",\"b\":\"2\"}");
}

// Keys are case-sensitive. An empty value reads as "\"\"", which is distinct from an absent key's
// null.
TEST_F(SecretCommandsTest, EmptyValueAbsentKeyAndLetterCase) {
  Set("k", "");
  EXPECT_EQ(Get("k"), "\"\"");
  EXPECT_EQ(Get("K"), "null");
  Set("K", "upper");
  EXPECT_EQ(Get("k"), "\"\"");
  EXPECT_EQ(Get("K"), "\"upper\"");
  Set("k", "replaced");
  EXPECT_EQ(Get("k"), "\"replaced\"");
  EXPECT_EQ(PlainTextOf(*env_, vault_), R"({"K":"upper","k":"replaced"})");
}

TEST_F(SecretCommandsTest, DeleteRewritesOnlyWhenTheKeyExisted) {
  Set("bramwick.installation-id.v1", "3f1e7c52-9a0b-4c1d-8e2f-0a1b2c3d4e5f");
  const auto stamp = StampOf(vault_);
  // The pause lets any rewrite show in the modification time, so an unchanged stamp after deleting
  // an absent key means no write took place.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Delete("absent"), "null");
  EXPECT_TRUE(StampOf(vault_) == stamp);  // same inode, same modification time, same bytes

  // Deleting the last key leaves the file in place, holding "{}". The folder then holds only the
  // vault and its lock, with no temporary file left over.
  EXPECT_EQ(Delete("bramwick.installation-id.v1"), "null");
  EXPECT_EQ(Get("bramwick.installation-id.v1"), "null");
  EXPECT_TRUE(std::filesystem::exists(vault_));
  EXPECT_EQ(PlainTextOf(*env_, vault_), "{}");
  EXPECT_EQ(Listing(vault_.parent_path()), (std::vector<std::string>{"secrets.bin", "secrets.lock"}));
}

TEST_F(SecretCommandsTest, NonStringValuesReadAsNullAndAreKept) {
  std::filesystem::create_directories(vault_.parent_path());
  // The vault is written directly with non-string values, which the commands themselves cannot
  // store. Get answers null for them, but Set of another key keeps them unchanged.
  StorePlainText(*env_, vault_, R"({"n":12,"o":{"x":[1]},"s":"text"})");
  EXPECT_EQ(Get("n"), "null");
  EXPECT_EQ(Get("o"), "null");
  EXPECT_EQ(Get("s"), "\"text\"");
  Set("t", "new");
  EXPECT_EQ(PlainTextOf(*env_, vault_), R"({"n":12,"o":{"x":[1]},"s":"text","t":"new"})");

  const auto stamp = StampOf(vault_);
  EXPECT_EQ(Delete("n"), "null");
  // Deleting a key whose value is not a string still counts as an existing key, so the file is
  // rewritten.
  EXPECT_FALSE(StampOf(vault_) == stamp);
  EXPECT_EQ(PlainTextOf(*env_, vault_), R"({"o":{"x":[1]},"s":"text","t":"new"})");
  Set("o", "now a string");
  EXPECT_EQ(Get("o"), "\"now a string\"");
}

// In the first case the file is sealed under another account's environment; in the second it is
// this environment's own, but it holds an array. In both cases every command, even a delete of an
// absent key, fails with the same message, leaves the stamp unchanged and leaves no secrets.tmp.
TEST_F(SecretCommandsTest, ForeignOrDamagedVaultFailsAllThreeAndStaysAsItIs) {
  auto other = MakeTestEnv(tmp_.path() / "other-account");
  std::filesystem::create_directories(vault_.parent_path());
  struct Case {
    std::function<void()> make;
    std::string message;
  } cases[] = {
      {[&] { StorePlainText(*other, vault_, R"({"k":"v"})"); }, kForeign},
      {[&] { StorePlainText(*env_, vault_, R"(["k","v"])"); }, kDamaged},
  };
  for (auto& c : cases) {
    c.make();
    const auto stamp = StampOf(vault_);
    EXPECT_EQ(Get("k"), "error: " + c.message);
    EXPECT_EQ(Set("k", "w"), "error: " + c.message);
    EXPECT_EQ(Delete("k"), "error: " + c.message);
    EXPECT_EQ(Delete("absent"), "error: " + c.message);
    EXPECT_TRUE(StampOf(vault_) == stamp);
    EXPECT_FALSE(std::filesystem::exists(vault_.parent_path() / "secrets.tmp"));
  }
}

TEST_F(SecretCommandsTest, FailedSetKeepsTheEarlierContents) {
  Set("k", "before");
  testing::FaultyEnv faulty(*env_);
  // Only the rename fails, so Set and Delete both reach the final step and report the OS error
  // after the vault's message, while the stored "before" survives. After Heal, the same wrapper
  // writes again.
  faulty.Fail(testing::FaultyEnv::Call::kRename, "Permission denied (os error 13)");
  EXPECT_EQ(Unwrap(SecretSet(faulty, *desktop_, "k", "after")),
            "error: Coffre non enregistré : Permission denied (os error 13)");
  EXPECT_EQ(Unwrap(SecretDelete(faulty, *desktop_, "k")),
            "error: Coffre non enregistré : Permission denied (os error 13)");
  EXPECT_EQ(Get("k"), "\"before\"");
  faulty.Heal();
  EXPECT_EQ(Unwrap(SecretSet(faulty, *desktop_, "k", "after")), "null");
  EXPECT_EQ(Get("k"), "\"after\"");
}

// Through the real dispatch and the default environment.
class SecretDispatchTest : public ::testing::Test {
 protected:
  // states_ takes ownership of the desktop state; desktop_ keeps a plain pointer to it for
  // vault_lock and vault_path, and it is valid only while states_ lives.
  void SetUp() override {
    auto desktop = MakeDesktopState(tmp_.path() / "data");
    desktop_ = desktop.get();
    states_.Manage(std::move(desktop));
  }

  vendoria::testing::Answer Call(const std::string& name, Json args) {
    // The 20-second limit keeps a call that never answers from hanging the test.
    return vendoria::testing::CallSync(name, std::move(args), &states_, std::chrono::seconds(20));
  }

  TempDir tmp_;
  ManagedStates states_;
  DesktopState* desktop_ = nullptr;
};

TEST_F(SecretDispatchTest, CommandsAnswerThroughTheBridge) {
  // The default key folder follows XDG_CONFIG_HOME, so it resolves under KeyHome's temporary
  // folder.
  EXPECT_EQ(DefaultKeyDir(), KeyHome::ConfigHome() / "com.bramwick.vendoria.keys");
  auto a = Call("secret_get", {{"key", "bramwick.connection.v1"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "null");
  a = Call("secret_set", {{"key", "bramwick.connection.v1"}, {"value", "{\"shop\":\"Café \\\"Nord\\\"\"}"}});
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  a = Call("secret_get", {{"key", "bramwick.connection.v1"}});
  EXPECT_EQ(a.text, JsonString("{\"shop\":\"Café \\\"Nord\\\"\"}"));
  a = Call("secret_delete", {{"key", "bramwick.connection.v1"}});
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(a.count, 1);
  // The key lives under the configuration home, nowhere in the data folder.
  EXPECT_TRUE(std::filesystem::exists(DefaultKeyDir() / "vault.key"));
  // The data folder holds only the vault and its lock; the key is never stored beside the vault.
  EXPECT_EQ(Listing(tmp_.path() / "data"), (std::vector<std::string>{"secrets.bin", "secrets.lock"}));
}

TEST_F(SecretDispatchTest, ConcurrentSetsOfDifferentKeysAllLand) {
  constexpr int kCalls = 48;
  std::vector<std::future<vendoria::testing::Answer>> answers;
  for (int i = 0; i < kCalls; ++i) {
    // The 48 calls run at once on separate threads, each setting its own key. Reading the vault
    // afterwards must find all 48 values, so no write may drop another's key.
    answers.push_back(std::async(std::launch::async, [this, i] {
      return Call("secret_set", {{"key", "key-" + std::to_string(i)}, {"value", "value-" + std::to_string(i)}});
    }));
  }
  for (auto& a : answers) {
    auto answer = a.get();
    EXPECT_TRUE(answer.ok) << answer.text;
  }
  auto contents = ReadVault(DefaultVaultEnv(), desktop_->vault_path);
  ASSERT_TRUE(contents.ok()) << contents.error();
  EXPECT_EQ(contents.value().size(), static_cast<size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(contents.value().value("key-" + std::to_string(i), ""), "value-" + std::to_string(i));
  }
}

TEST_F(SecretDispatchTest, MissingKeyIsRefusedBeforeTheLock) {
  // The vault lock is held for the whole test. Because each call still answers with its argument
  // error, the argument checks must come before the lock, and the data folder is never created.
  std::lock_guard<std::mutex> held(desktop_->vault_lock);
  auto a = Call("secret_get", Json::object());
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(a.text, "invalid args `key` for command `secret_get`: command secret_get missing required key key");
  a = Call("secret_set", {{"key", "k"}});
  EXPECT_EQ(a.text, "invalid args `value` for command `secret_set`: command secret_set missing required key value");
  a = Call("secret_delete", {{"key", nullptr}});
  EXPECT_EQ(a.text, "invalid args `key` for command `secret_delete`: invalid type: null, expected a string");
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "data"));
}

TEST_F(SecretDispatchTest, HarnessRunsTheCommands) {
  // VENDORIA_INVOKE names the harness program. Without --concurrent, its answers carry no "id" and
  // arrive in input order.
  const char* harness = std::getenv("VENDORIA_INVOKE");
  ASSERT_NE(harness, nullptr);
  const auto in = tmp_.path() / "in.jsonl";
  const auto out = tmp_.path() / "out.jsonl";
  testing::WriteBytes(in,
                      "{\"cmd\":\"secret_get\",\"args\":{\"key\":\"bramwick.tokens.v1\"}}\n"
                      "{\"cmd\":\"secret_set\",\"args\":{\"key\":\"bramwick.tokens.v1\",\"value\":\"t\\u00e9\\n\"}}\n"
                      "{\"cmd\":\"secret_get\",\"args\":{\"key\":\"bramwick.tokens.v1\"}}\n"
                      "{\"cmd\":\"secret_delete\",\"args\":{\"key\":\"bramwick.tokens.v1\"}}\n"
                      "{\"cmd\":\"secret_get\",\"args\":{\"key\":\"bramwick.tokens.v1\"}}\n");
  // The harness finds the same temporary XDG_CONFIG_HOME in its environment.
  std::string command = "'" + std::string(harness) + "' --data-dir '" + (tmp_.path() / "h").string() + "' < '" +
                        in.string() + "' > '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadBytes(out),
            "{\"ok\":null}\n{\"ok\":null}\n{\"ok\":\"t\xC3\xA9\\n\"}\n{\"ok\":null}\n{\"ok\":null}\n");
  // The key that the child process made lies under the same temporary configuration home, because
  // the child inherited the variable.
  EXPECT_TRUE(std::filesystem::exists(KeyHome::ConfigHome() / "com.bramwick.vendoria.keys" / "vault.key"));
}

}  // namespace
}  // namespace vendoria::vault
