// The vault against what other accounts and odd folders can do: links
// planted at the names it writes, a umask that opens or closes too much, a
// key folder that is not the user's own, a file where a folder should be.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "shell/common/desktop_state.h"
#include "shell/vault/vault_file.h"
#include "shell/vault/vault_service.h"
#include "tests/support/other_account.h"
#include "tests/vault/vault_test_support.h"

namespace vendoria::vault {
namespace {

namespace fs = std::filesystem;
namespace other = vendoria::testing;
using testing::FileMode;
using testing::kNotProtected;
using testing::Listing;
using testing::MakeTestEnv;
using testing::ReadBytes;
using testing::StampOf;
using testing::TempDir;
using testing::WriteBytes;

using other::ScopedUmask;

class VaultSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    env_ = MakeTestEnv(tmp_.path() / "user");
    desktop_ = MakeDesktopState(tmp_.path() / "data");
    vault_ = desktop_->vault_path;
  }

  std::string Set(const std::string& key, const std::string& value) {
    return Unwrap(SecretSet(*env_, *desktop_, key, value));
  }
  std::string Get(const std::string& key) { return Unwrap(SecretGet(*env_, *desktop_, key)); }
  std::string Delete(const std::string& key) { return Unwrap(SecretDelete(*env_, *desktop_, key)); }
  static std::string Unwrap(const Result<JsonText>& r) { return r.ok() ? r.value() : "error: " + r.error(); }

  static bool IsLink(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

  TempDir tmp_;
  std::unique_ptr<VaultEnv> env_;
  std::unique_ptr<DesktopState> desktop_;
  fs::path vault_;
};

// A link planted at a name the vault writes never carries the write to the
// file it points to.
TEST_F(VaultSafetyTest, PlantedLinksAreNeverWrittenThrough) {
  const fs::path victim = tmp_.path() / "victim";
  struct Case {
    const char* link_name;
    std::string result;  // of secret_set
  } cases[] = {
      {"secrets.tmp", "null"},  // the old fixed temporary name
      // What it points to does not open as a vault, which stays as it is.
      {"secrets.bin", std::string("error: ") + testing::kForeign},
      {"secrets.lock", "error: Coffre non enregistré : Too many levels of symbolic links (os error 40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link_name);
    fs::remove_all(tmp_.path() / "data");
    fs::create_directories(tmp_.path() / "data");
    WriteBytes(victim, "precious");
    fs::create_symlink(victim, tmp_.path() / "data" / c.link_name);
    EXPECT_EQ(Set("k", "v"), c.result);
    EXPECT_EQ(ReadBytes(victim), "precious");
    EXPECT_EQ(FileMode(victim), 0644u);
    if (c.result == "null") {
      EXPECT_FALSE(IsLink(vault_));
      EXPECT_EQ(Get("k"), "\"v\"");
    } else {
      EXPECT_TRUE(!fs::exists(vault_) || IsLink(vault_));
    }
  }
}

TEST_F(VaultSafetyTest, FoldersAre0700AndFiles0600WhateverTheUmask) {
  // 0277 also takes the owner's own write bit.
  for (mode_t mask : {0000, 0022, 0077, 0277}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    fs::remove_all(tmp_.path() / "data");
    fs::remove_all(tmp_.path() / "user" / "keys");
    ScopedUmask umask(mask);
    desktop_ = MakeDesktopState(tmp_.path() / "data" / "deeper");
    vault_ = desktop_->vault_path;
    ASSERT_EQ(Set("bramwick.tokens.v1", "t"), "null");
    for (const fs::path& dir : {tmp_.path() / "data", tmp_.path() / "data" / "deeper", tmp_.path() / "user" / "keys"}) {
      EXPECT_EQ(FileMode(dir), 0700u) << dir;
    }
    for (const fs::path& file : {vault_, LockPathFor(vault_), tmp_.path() / "user" / "keys" / "vault.key"}) {
      EXPECT_EQ(FileMode(file), 0600u) << file;
    }
  }
}

// A umask that closes everything, even to the owner, leaves each folder the
// program makes unopenable until it sets the folder's mode; the first vault
// change into a new nested data folder works all the same. Root opens any
// folder whatever its mode, so the case runs as the other account.
TEST_F(VaultSafetyTest, FirstWriteUnderAUmaskThatClosesEverything) {
  if (!other::CanActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  other::LetOthersThrough(tmp_.path());
  const fs::path home = tmp_.path() / "other-home";
  fs::create_directory(home);
  ASSERT_EQ(::chown(home.c_str(), other::kOtherUid, other::kOtherGid), 0);
  const fs::path data = home / "a" / "b" / "data";
  const fs::path keys = home / "config" / "com.bramwick.vendoria.keys";
  EXPECT_EQ(other::InvokeAsOtherAccount("0777", home, data, R"({"cmd":"secret_set","args":{"key":"k","value":"v"}})"),
            0);
  for (const fs::path& dir : {home / "a", home / "a" / "b", data, home / "config", keys}) {
    EXPECT_EQ(FileMode(dir), 0700u) << dir;
  }
  for (const fs::path& file : {data / "secrets.bin", data / "secrets.lock", keys / "vault.key"}) {
    EXPECT_EQ(FileMode(file), 0600u) << file;
  }
}

// A key folder or key file that is not the user's own, or that others may
// change, is never used, and nothing is written, neither the vault nor the
// key store. Every command reads the vault first, and opening it is the
// unprotect step: an existing vault fails for all three as a vault of
// another owner. With no vault yet there is nothing to open: reading finds
// the empty vault, deleting has nothing to change, and storing fails at the
// protect step.
TEST_F(VaultSafetyTest, KeyStoreNotTheUsersOwnIsRefused) {
  const fs::path keys = tmp_.path() / "user" / "keys";
  const fs::path key_file = keys / "vault.key";
  const fs::path own_elsewhere = tmp_.path() / "elsewhere";
  struct State {
    const char* name;
    std::function<void()> spoil;
    bool needs_root;
  } states[] = {
      {"the user's own", [] {}, false},
      {"folder of another account",
       [&] { EXPECT_EQ(::chown(keys.c_str(), other::kOtherUid, other::kOtherGid), 0); }, true},
      {"key file of another account",
       [&] { EXPECT_EQ(::chown(key_file.c_str(), other::kOtherUid, other::kOtherGid), 0); }, true},
      {"folder writable by others", [&] { fs::permissions(keys, fs::perms(0777)); }, false},
      {"folder writable by the group", [&] { fs::permissions(keys, fs::perms(0770)); }, false},
      {"key file readable by others", [&] { fs::permissions(key_file, fs::perms(0644)); }, false},
      {"folder is a link", [&] {
         fs::rename(keys, own_elsewhere);
         fs::create_directory_symlink(own_elsewhere, keys);
       }, false},
      {"key file is a link", [&] {
         fs::rename(key_file, own_elsewhere);
         fs::create_symlink(own_elsewhere, key_file);
       }, false},
  };
  const std::string foreign = std::string("error: ") + testing::kForeign;
  const std::string not_protected = std::string("error: ") + kNotProtected;
  struct Answers {
    std::string get, set, del;  // of "k", which the vault holds when there is one
  };
  for (const State& state : states) {
    if (state.needs_root && !other::CanActAsOtherAccount()) continue;
    const bool trusted = state.name == states[0].name;
    for (bool vault_present : {true, false}) {
      SCOPED_TRACE(std::string(state.name) + (vault_present ? ", vault present" : ", no vault"));
      fs::remove_all(tmp_.path() / "data");
      fs::remove_all(keys);
      fs::remove_all(own_elsewhere);
      ASSERT_EQ(Set("k", "before"), "null");
      if (!vault_present) fs::remove(vault_);
      state.spoil();
      const auto vault_stamp = StampOf(vault_);
      const std::string key_bytes = ReadBytes(key_file);
      const Answers want = trusted ? Answers{vault_present ? "\"before\"" : "null", "null", "null"}
                           : vault_present ? Answers{foreign, foreign, foreign}
                                           : Answers{"null", not_protected, "null"};
      EXPECT_EQ(Get("k"), want.get);
      if (trusted) continue;  // the changes would succeed
      EXPECT_EQ(Set("k", "after"), want.set);
      EXPECT_EQ(Delete("k"), want.del);
      EXPECT_TRUE(StampOf(vault_) == vault_stamp);
      EXPECT_EQ(fs::exists(vault_), vault_present);
      EXPECT_EQ(ReadBytes(key_file), key_bytes);
      EXPECT_EQ(Listing(tmp_.path() / "data"),
                vault_present ? (std::vector<std::string>{"secrets.bin", "secrets.lock"})
                              : std::vector<std::string>{"secrets.lock"});
    }
  }
}

// Another account pre-creates the key folder in a configuration folder that
// everyone may write, with a key of its own: that key never protects this
// user's vault.
TEST_F(VaultSafetyTest, KeyFolderPlantedByAnotherAccountIsNotUsed) {
  if (!other::CanActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  other::LetOthersThrough(tmp_.path());
  const fs::path shared = tmp_.path() / "shared-config";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(01777));
  const fs::path planted = shared / "com.bramwick.vendoria.keys";
  ASSERT_EQ(other::RunAsOtherAccount("mkdir -m 0700 " + other::ShellQuote(planted.string()) +
                                       " && head -c 32 /dev/urandom > " +
                                       other::ShellQuote((planted / "vault.key").string()) + " && chmod 0600 " +
                                       other::ShellQuote((planted / "vault.key").string())),
            0);
  ASSERT_EQ(fs::file_size(planted / "vault.key"), 32u);
  const std::string their_key = ReadBytes(planted / "vault.key");

  auto env = NewPosixVaultEnv({planted, {tmp_.path() / "user" / "machine-id"}});
  EXPECT_EQ(Unwrap(SecretSet(*env, *desktop_, "bramwick.tokens.v1", "secret")),
            std::string("error: ") + kNotProtected);
  EXPECT_EQ(Unwrap(SecretGet(*env, *desktop_, "bramwick.tokens.v1")), "null");  // no vault yet: nothing to open
  EXPECT_FALSE(fs::exists(vault_));
  EXPECT_EQ(ReadBytes(planted / "vault.key"), their_key);
  EXPECT_EQ(Listing(planted), std::vector<std::string>{"vault.key"});
}

// A data folder path through a file: nothing can be stored there, so reads
// find no vault; a change says that the folder cannot be made.
TEST_F(VaultSafetyTest, FileInPlaceOfAFolderReadsAsNoVault) {
  WriteBytes(tmp_.path() / "f", "a file");
  desktop_ = MakeDesktopState(tmp_.path() / "f" / "data");
  EXPECT_EQ(Get("k"), "null");
  EXPECT_EQ(Delete("k"), "null");
  EXPECT_EQ(Set("k", "v"), "error: Dossier des données inaccessible : Not a directory (os error 20)");
  EXPECT_EQ(ReadBytes(tmp_.path() / "f"), "a file");
}

// Another account can read neither the vault nor its key, even when the
// data folder was made under a umask of 000.
TEST_F(VaultSafetyTest, AnotherAccountReadsNothing) {
  if (!other::CanActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  other::LetOthersThrough(tmp_.path());
  other::LetOthersThrough(tmp_.path() / "user");
  {
    ScopedUmask umask(0);
    ASSERT_EQ(Set("bramwick.tokens.v1", "t"), "null");
  }
  for (const fs::path& file : {vault_, tmp_.path() / "user" / "keys" / "vault.key"}) {
    EXPECT_NE(other::RunAsOtherAccount("cat " + other::ShellQuote(file.string())), 0) << file;
    EXPECT_NE(other::RunAsOtherAccount("ls " + other::ShellQuote(file.parent_path().string())), 0) << file;
  }
}

// With the key folder open to others, only what needs the key fails: with
// no vault file yet, reading finds the empty vault and deleting has nothing
// to change, as the README says; storing fails and makes nothing.
TEST_F(VaultSafetyTest, OpenKeyFolderFailsOnlyWhatNeedsTheKey) {
  const fs::path keys = tmp_.path() / "user" / "keys";
  fs::create_directories(keys);
  fs::permissions(keys, fs::perms(0777));
  EXPECT_EQ(Get("k"), "null");
  EXPECT_EQ(Delete("k"), "null");
  EXPECT_EQ(Set("k", "v"), std::string("error: ") + kNotProtected);
  EXPECT_FALSE(fs::exists(vault_));
  EXPECT_TRUE(Listing(keys).empty());
  EXPECT_EQ(FileMode(keys), 0777u);
}

}  // namespace
}  // namespace vendoria::vault
