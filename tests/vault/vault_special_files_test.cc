// The vault against things that are not files at the names it reads and
// locks: a FIFO, a socket, a device or a folder at secrets.bin or
// secrets.lock makes each command answer at once with the vault's own
// failure text, and the vault works again once the thing is gone.
#include <gtest/gtest.h>

#include <unistd.h>

#include "shell/common/desktop_state.h"
#include "shell/vault/vault_file.h"
#include "shell/vault/vault_service.h"
#include "tests/support/special_files.h"
#include "tests/vault/vault_test_support.h"

namespace vendoria::vault {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vendoria::testing::AnswerWithin;
using vendoria::testing::kSpecialFiles;
using vendoria::testing::PlantSpecialFile;
using vendoria::testing::ReleaseFifo;
using vendoria::testing::SpecialKind;

constexpr char kUnreadable[] = "error: Coffre illisible : ";
constexpr char kNotSaved[] = "error: Coffre non enregistré : ";
constexpr char kNotAFile[] = "No such device or address (os error 6)";
constexpr char kFolder[] = "Is a directory (os error 21)";

class VaultSpecialFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    env_ = testing::MakeTestEnv(tmp_.path() / "user");
    desktop_ = MakeDesktopState(tmp_.path() / "data");
    vault_ = desktop_->vault_path;
    fs::create_directories(vault_.parent_path());
  }

  // Each command gets a few seconds; one that waits on the odd file longer
  // fails the test (and is let go so that the test can end).
  std::string Within(const std::function<Result<JsonText>()>& command, const fs::path& odd) {
    return AnswerWithin(
        5s,
        [&] {
          Result<JsonText> r = command();
          return r.ok() ? r.value() : "error: " + r.error();
        },
        [odd] { ReleaseFifo(odd); });
  }
  std::string Set(const std::string& key, const std::string& value, const fs::path& odd = {}) {
    return Within([&] { return SecretSet(*env_, *desktop_, key, value); }, odd);
  }
  std::string Get(const std::string& key, const fs::path& odd = {}) {
    return Within([&] { return SecretGet(*env_, *desktop_, key); }, odd);
  }
  std::string Delete(const std::string& key, const fs::path& odd = {}) {
    return Within([&] { return SecretDelete(*env_, *desktop_, key); }, odd);
  }

  testing::TempDir tmp_;
  std::unique_ptr<VaultEnv> env_;
  std::unique_ptr<DesktopState> desktop_;
  fs::path vault_;
  std::vector<UniqueFd> sockets_;  // listening while the test runs
};

TEST_F(VaultSpecialFilesTest, OddThingAtTheVaultFileFailsEveryCommandAtOnce) {
  for (const auto& odd : kSpecialFiles) {
    SCOPED_TRACE(odd.name);
    fs::remove_all(vault_);
    if (!PlantSpecialFile(odd.kind, vault_, &sockets_)) {
      ADD_FAILURE() << "cannot make " << odd.name << " here";
      continue;
    }
    const std::string why = std::string(kUnreadable) + (odd.kind == SpecialKind::kFolder ? kFolder : kNotAFile);
    EXPECT_EQ(Get("k", vault_), why);
    EXPECT_EQ(Set("k", "v", vault_), why);
    EXPECT_EQ(Delete("k", vault_), why);
    // Nothing was written in its place, and the vault answers again once
    // the thing is gone.
    EXPECT_EQ(Get("k", vault_), why);
    fs::remove_all(vault_);
    EXPECT_EQ(Set("k", "v"), "null");
    EXPECT_EQ(Get("k"), "\"v\"");
  }
}

// The vault file is read through a link the user made; one that leads to a
// device is refused like the device itself, even one that never ends.
TEST_F(VaultSpecialFilesTest, LinkToADeviceIsRefused) {
  for (const char* device : {"/dev/zero", "/dev/null", "/dev/urandom"}) {
    SCOPED_TRACE(device);
    fs::remove(vault_);
    fs::create_symlink(device, vault_);
    EXPECT_EQ(Get("k"), std::string(kUnreadable) + kNotAFile);
    EXPECT_EQ(Set("k", "v"), std::string(kUnreadable) + kNotAFile);
  }
}

TEST_F(VaultSpecialFilesTest, OddThingAtTheLockFailsChangesAtOnce) {
  const fs::path lock = LockPathFor(vault_);
  for (const auto& odd : kSpecialFiles) {
    SCOPED_TRACE(odd.name);
    fs::remove_all(lock);
    fs::remove_all(vault_);
    ASSERT_EQ(Set("k", "v"), "null");
    fs::remove_all(lock);
    if (!PlantSpecialFile(odd.kind, lock, &sockets_)) {
      ADD_FAILURE() << "cannot make " << odd.name << " here";
      continue;
    }
    const std::string why = std::string(kNotSaved) + (odd.kind == SpecialKind::kFolder ? kFolder : kNotAFile);
    EXPECT_EQ(Set("k", "w", lock), why);
    EXPECT_EQ(Delete("k", lock), why);
    // Reading takes no lock; a key that is not there needs no change.
    EXPECT_EQ(Get("k", lock), "\"v\"");
    EXPECT_EQ(Delete("absent", lock), "null");
    fs::remove_all(lock);
    EXPECT_EQ(Set("k", "w"), "null");
    EXPECT_EQ(Get("k"), "\"w\"");
  }
}

// A key file that is not a file is no key of the user's: the vault fails
// with its protection text at once and makes no key in its place.
TEST_F(VaultSpecialFilesTest, OddThingAtTheKeyFileFailsAtOnce) {
  const fs::path keys = tmp_.path() / "user" / "keys";
  for (const auto& odd : kSpecialFiles) {
    SCOPED_TRACE(odd.name);
    fs::remove_all(keys);
    fs::create_directories(keys);
    fs::permissions(keys, fs::perms::owner_all);
    if (!PlantSpecialFile(odd.kind, keys / "vault.key", &sockets_)) {
      ADD_FAILURE() << "cannot make " << odd.name << " here";
      continue;
    }
    EXPECT_EQ(Set("k", "v", keys / "vault.key"), std::string("error: ") + testing::kNotProtected);
    EXPECT_FALSE(fs::exists(vault_));
  }
}

}  // namespace
}  // namespace vendoria::vault
