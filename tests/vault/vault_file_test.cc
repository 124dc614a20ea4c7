// Reading and replacing the vault file on real files, with the key and the
// machine id of a private test folder; failures of the OS calls injected
// where the machine cannot produce them.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "shell/vault/protect.h"
#include "shell/vault/vault_file.h"
#include "tests/vault/vault_test_support.h"

namespace vendoria::vault {
namespace {

using testing::FaultyEnv;
using testing::FileMode;
using testing::kDamaged;
using testing::kForeign;
using testing::kNotProtected;
using testing::Listing;
using testing::MakeTestEnv;
using testing::PlainTextOf;
using testing::ReadBytes;
using testing::StorePlainText;
using testing::TempDir;
using testing::WriteBytes;

// Fixture for reading and writing the vault through real files in a fresh temporary folder. The
// user folder holds the machine id and, once a key is made, the keys folder; the vault sits in
// data, which exists only after a write. Tests compare folder listings exactly, so any extra file
// made by a call shows up as a failure.
class VaultFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test runs with paths built on an empty
    // root.
    ASSERT_FALSE(tmp_.path().empty());
    // The tests below find only machine-id under user until a protection makes keys/vault.key.
    env_ = MakeTestEnv(tmp_.path() / "user");
    data_ = tmp_.path() / "data";
    vault_ = data_ / "secrets.bin";
  }

  // Writes `contents` and checks that it went through.
  void Write(const Json& contents) {
    // The ASSERT returns only from this helper, not from the calling test.
    Status s = WriteVault(*env_, vault_, contents);
    ASSERT_TRUE(s.ok()) << s.message();
  }

  TempDir tmp_;
  std::unique_ptr<VaultEnv> env_;
  std::filesystem::path data_;
  std::filesystem::path vault_;
};

TEST_F(VaultFileTest, FreshReadIsEmptyAndCreatesNothing) {
  // Both paths lack a file: one sits in a data folder not yet made, the other under two missing
  // folders. Each reads as the empty object.
  for (const auto& path : {vault_, tmp_.path() / "missing" / "deeper" / "secrets.bin"}) {
    auto contents = ReadVault(*env_, path);
    ASSERT_TRUE(contents.ok()) << contents.error();
    EXPECT_EQ(contents.value(), Json::object());
  }
  // Reading made no data folder and no key: only the user folder with its machine id is there.
  EXPECT_EQ(Listing(tmp_.path()), (std::vector<std::string>{"user"}));
  EXPECT_EQ(Listing(tmp_.path() / "user"), (std::vector<std::string>{"machine-id"}));  // no key made
}

TEST_F(VaultFileTest, FirstWriteCreatesFolderFileAndPrivateKey) {
  // Moved two folders deeper, so the first write has to create data/a/b.
  vault_ = data_ / "a" / "b" / "secrets.bin";
  Write({{"bramwick.tokens.v1", "token-in-the-clear"}});
  EXPECT_EQ(Listing(data_ / "a" / "b"), (std::vector<std::string>{"secrets.bin"}));
  EXPECT_EQ(FileMode(vault_), 0600u);
  EXPECT_EQ(FileMode(tmp_.path() / "user" / "keys"), 0700u);
  EXPECT_EQ(Listing(tmp_.path() / "user" / "keys"), (std::vector<std::string>{"vault.key"}));
  EXPECT_EQ(FileMode(tmp_.path() / "user" / "keys" / "vault.key"), 0600u);
  // The key is 32 bytes, mode 0600, in a 0700 folder; the vault file is 0600.
  EXPECT_EQ(std::filesystem::file_size(tmp_.path() / "user" / "keys" / "vault.key"), 32u);

  std::string bytes = ReadBytes(vault_);
  // Neither the value nor the key's name appears in the raw bytes, so names are sealed as well as
  // values.
  EXPECT_EQ(bytes.find("token-in-the-clear"), std::string::npos);
  EXPECT_EQ(bytes.find("bramwick"), std::string::npos);
  EXPECT_EQ(PlainTextOf(*env_, vault_), R"({"bramwick.tokens.v1":"token-in-the-clear"})");
  EXPECT_EQ(ReadVault(*env_, vault_).value(), (Json{{"bramwick.tokens.v1", "token-in-the-clear"}}));
}

TEST_F(VaultFileTest, EmptyVaultIsStillProtected) {
  Write(Json::object());
  // The sealed form adds 24 bytes before and 16 after the plain text, as SealTest checks: "{}"
  // gives 24 + 2 + 16 = 42 bytes, so even an empty vault is sealed.
  EXPECT_EQ(std::filesystem::file_size(vault_), 24u + 2u + 16u);
  EXPECT_EQ(PlainTextOf(*env_, vault_), "{}");
  EXPECT_EQ(ReadVault(*env_, vault_).value(), Json::object());
}

TEST_F(VaultFileTest, ValuesOfOtherTypesAndDuplicateKeysSurviveARewrite) {
  std::filesystem::create_directories(data_);
  // Stored sealed, so only the text is odd: spaces and a newline around it, "k" given twice,
  // numbers, an array, null and false.
  StorePlainText(*env_, vault_, R"( {"n":12,"k":"old","k":"new","f":0.5,"a":[1,{"b":null}],"t":false} )" "\n");
  auto contents = ReadVault(*env_, vault_);
  ASSERT_TRUE(contents.ok()) << contents.error();
  contents.value()["s"] = "x";
  Write(contents.value());
  // The rewrite keeps the last "k", sorts keys by bytes, drops the white space and keeps each
  // value's type.
  EXPECT_EQ(PlainTextOf(*env_, vault_), R"({"a":[1,{"b":null}],"f":0.5,"k":"new","n":12,"s":"x","t":false})");
}

TEST_F(VaultFileTest, DamagedPlainTexts) {
  std::filesystem::create_directories(data_);
  // One object, 126 arrays and the inner {} make 128 levels, beyond the depth limit.
  std::string deep = "{\"k\":" + std::string(126, '[') + "{}" + std::string(126, ']') + "}";  // 128 levels
  for (const std::string& plain :
       {std::string("[]"), std::string(R"(["a"])"), std::string(R"("text")"), std::string("null"),
        std::string("{} x"), std::string("{}}"), std::string("not json"), deep}) {
    // Each text is sealed correctly, so the failure comes from the text and reads as kDamaged, not
    // kForeign.
    StorePlainText(*env_, vault_, plain);
    auto contents = ReadVault(*env_, vault_);
    ASSERT_FALSE(contents.ok()) << plain;
    EXPECT_EQ(contents.error(), kDamaged) << plain;
  }
}

TEST_F(VaultFileTest, EmptyAlteredAndTruncatedFilesReadAsForeign) {
  Write({{"k", "v"}});
  const std::string good = ReadBytes(vault_);
  std::string altered_head = good, altered_tail = good;
  // Flips one bit of the first byte (0x20) and one of the last (0x01).
  altered_head[0] ^= 0x20;
  altered_tail[good.size() - 1] ^= 0x01;
  for (const std::string& bytes :
       {std::string(), good.substr(0, 10), good.substr(0, good.size() - 1), altered_head, altered_tail,
        good + "\n", std::string(R"({"k":"v"})")}) {
    WriteBytes(vault_, bytes);
    auto contents = ReadVault(*env_, vault_);
    ASSERT_FALSE(contents.ok());
    EXPECT_EQ(contents.error(), kForeign);
    EXPECT_EQ(ReadBytes(vault_), bytes);  // a foreign vault stays as it is
  }
}

// Opening is the unprotect step: a key that cannot be had, whatever the
// cause, reads as a vault of another owner, never as a failed protection.
TEST_F(VaultFileTest, VaultOfAnotherUserOrComputerOrWithoutAUsableKeyReadsAsForeign) {
  Write({{"k", "v"}});
  auto other_user = MakeTestEnv(tmp_.path() / "other-user");                    // same machine, own key
  auto other_machine = MakeTestEnv(tmp_.path() / "user", "0000aaaa1111bbbb");  // same key, other machine
  FaultyEnv untrusted_store(*env_);
  untrusted_store.Fail(FaultyEnv::Call::kLoadKey, "key folder open to others");
  FaultyEnv no_machine(*env_);
  no_machine.Fail(FaultyEnv::Call::kMachineId, "none");
  // The casts give the list one element type, since get() and the address of a FaultyEnv are
  // different pointer types.
  for (VaultEnv* env : {static_cast<VaultEnv*>(other_user.get()), static_cast<VaultEnv*>(other_machine.get()),
                        static_cast<VaultEnv*>(&untrusted_store), static_cast<VaultEnv*>(&no_machine)}) {
    auto contents = ReadVault(*env, vault_);
    ASSERT_FALSE(contents.ok());
    EXPECT_EQ(contents.error(), kForeign);
  }
  // Reading never made a key for the other user.
  EXPECT_EQ(Listing(tmp_.path() / "other-user"), (std::vector<std::string>{"machine-id"}));
}

TEST_F(VaultFileTest, UnreadableFileNamesTheSystemError) {
  std::filesystem::create_directories(vault_);  // a folder where the file should be
  auto contents = ReadVault(*env_, vault_);
  ASSERT_FALSE(contents.ok());
  // The OS error text follows the fixed prefix unchanged.
  EXPECT_EQ(contents.error(), "Coffre illisible : Is a directory (os error 21)");

  FaultyEnv faulty(*env_);
  faulty.Fail(FaultyEnv::Call::kRead, "Input/output error (os error 5)");
  // The path holds no file, yet the injected read failure is what is reported, with the same
  // prefix.
  EXPECT_EQ(ReadVault(faulty, data_ / "other.bin").error(), "Coffre illisible : Input/output error (os error 5)");
}

TEST_F(VaultFileTest, DataFolderThatCannotBeMade) {
  WriteBytes(tmp_.path() / "plain-file", "x");
  // The data folder would need a folder under a regular file (error 20); next, the file itself is
  // the folder to make (error 17).
  Status s = WriteVault(*env_, tmp_.path() / "plain-file" / "data" / "secrets.bin", {{"k", "v"}});
  EXPECT_EQ(s.message(), "Dossier des données inaccessible : Not a directory (os error 20)");
  s = WriteVault(*env_, tmp_.path() / "plain-file" / "secrets.bin", {{"k", "v"}});
  EXPECT_EQ(s.message(), "Dossier des données inaccessible : File exists (os error 17)");
  EXPECT_EQ(ReadBytes(tmp_.path() / "plain-file"), "x");
}

// Every failed write leaves the vault as it was, no temporary file beside
// it, and the next good write succeeds once the cause is gone.
TEST_F(VaultFileTest, FailedWritesLeaveTheVaultAsItWas) {
  // One injected fault per case: a trace name, the call that breaks it, and the exact message the
  // write must return.
  struct Case {
    const char* name;
    std::function<void(FaultyEnv&)> break_it;
    std::string message;
  };
  // The two OS errors come back with the not-saved prefix; a missing machine id or unusable key
  // gives kNotProtected.
  Case cases[] = {
      {"rename fails", [](FaultyEnv& f) { f.Fail(FaultyEnv::Call::kRename, "Permission denied (os error 13)"); },
       "Coffre non enregistré : Permission denied (os error 13)"},
      {"write fails", [](FaultyEnv& f) { f.Fail(FaultyEnv::Call::kWrite, "No space left on device (os error 28)"); },
       "Coffre non enregistré : No space left on device (os error 28)"},
      {"no machine identity", [](FaultyEnv& f) { f.Fail(FaultyEnv::Call::kMachineId, "none"); }, kNotProtected},
      {"key store unusable", [](FaultyEnv& f) { f.Fail(FaultyEnv::Call::kLoadKey, "none"); }, kNotProtected},
      {"folder cannot be made",
       [](FaultyEnv& f) { f.Fail(FaultyEnv::Call::kCreateDirectories, "Read-only file system (os error 30)"); },
       "Dossier des données inaccessible : Read-only file system (os error 30)"},
  };
  int round = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A different round number each time, so the check also shows the previous case's good write
    // was replaced.
    Json before = {{"round", std::to_string(round++)}};
    Write(before);
    const auto stamp = testing::StampOf(vault_);

    FaultyEnv faulty(*env_);
    c.break_it(faulty);
    Status s = WriteVault(faulty, vault_, {{"lost", "value"}});
    EXPECT_EQ(s.message(), c.message);
    // The stamp must not change: the failed write neither replaced nor touched the vault file.
    EXPECT_TRUE(testing::StampOf(vault_) == stamp);
    EXPECT_EQ(ReadVault(*env_, vault_).value(), before);
    // No temporary file is left beside the vault.
    EXPECT_EQ(Listing(data_), (std::vector<std::string>{"secrets.bin"}));

    // Heal removes the fault from the same wrapper, so the retry goes through the wrapper that
    // just failed.
    faulty.Heal();
    Json after = {{"next", "good"}};
    s = WriteVault(faulty, vault_, after);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(ReadVault(*env_, vault_).value(), after);
    EXPECT_EQ(Listing(data_), (std::vector<std::string>{"secrets.bin"}));
  }
}

TEST_F(VaultFileTest, FolderFlushFailureIsReported) {
  FaultyEnv faulty(*env_);
  // Only the message is checked after the folder flush fails.
  faulty.Fail(FaultyEnv::Call::kSyncDirectory, "Input/output error (os error 5)");
  EXPECT_EQ(WriteVault(faulty, vault_, {{"k", "v"}}).message(),
            "Coffre non enregistré : Input/output error (os error 5)");
}

TEST_F(VaultFileTest, FailedProtectionTouchesNoFile) {
  Write({{"k", "v"}});
  const auto stamp = testing::StampOf(vault_);
  // A leftover file under the temporary name must stay as it is.
  WriteBytes(data_ / "secrets.tmp", "left over");
  // An empty machine id, so the write fails before any file is touched.
  auto no_machine = MakeTestEnv(tmp_.path() / "bare", "");
  EXPECT_EQ(WriteVault(*no_machine, vault_, {{"k", "w"}}).message(),
            kNotProtected);
  EXPECT_TRUE(testing::StampOf(vault_) == stamp);
  EXPECT_EQ(ReadBytes(data_ / "secrets.tmp"), "left over");
  EXPECT_EQ(Listing(tmp_.path() / "bare"), std::vector<std::string>{});  // and made no key
}

TEST_F(VaultFileTest, KeyFileOfTheWrongSizeIsNeverReplaced) {
  std::filesystem::create_directories(tmp_.path() / "user" / "keys");
  const auto key_file = tmp_.path() / "user" / "keys" / "vault.key";
  // Five bytes instead of 32: the key is refused, the file is kept and no vault is made.
  WriteBytes(key_file, "short");
  EXPECT_EQ(WriteVault(*env_, vault_, {{"k", "v"}}).message(),
            kNotProtected);
  EXPECT_EQ(ReadBytes(key_file), "short");
  EXPECT_FALSE(std::filesystem::exists(vault_));
}

TEST_F(VaultFileTest, RacingFirstProtectionsAgreeOnOneKey) {
  constexpr int kRacers = 8;
  std::vector<std::unique_ptr<VaultEnv>> envs;
  // Eight environments over one user folder, none holding a key yet.
  for (int i = 0; i < kRacers; ++i) envs.push_back(MakeTestEnv(tmp_.path() / "user"));
  std::vector<std::optional<SecretKey>> keys(kRacers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRacers; ++i) {
    // Each thread writes only its own slot of keys, and join comes before any read.
    threads.emplace_back([&, i] {
      auto key = envs[i]->LoadUserKey(/*create=*/true);
      if (key.ok()) keys[i] = key.value();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kRacers; ++i) {
    ASSERT_TRUE(keys[i].has_value()) << i;
    // Every racer got a key, and all equal the first: one key won.
    EXPECT_TRUE(*keys[i] == *keys[0]) << i;
  }
  // Only vault.key remains, with no file left over from a racer.
  EXPECT_EQ(Listing(tmp_.path() / "user" / "keys"), (std::vector<std::string>{"vault.key"}));
}

}  // namespace
}  // namespace vendoria::vault
