// Test support for the vault: private temporary folders, a real environment
// whose key and machine id live inside such a folder, and a wrapper that
// makes chosen calls of an environment fail.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/vault/protect.h"
#include "shell/vault/vault_env.h"
#include "tests/support/temp_dir.h"

namespace vendoria::vault::testing {

// The shared temporary folder, with its path as a filesystem path.
class TempDir : public vendoria::testing::TempDir {
 public:
  explicit TempDir(const std::filesystem::path& base = {}) : vendoria::testing::TempDir("vendoria-vault", base) {}
  std::filesystem::path path() const { return vendoria::testing::TempDir::path(); }
};

inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline unsigned FileMode(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Identity of one file version: replacing the file changes the inode, a
// write in place changes the modification time.
struct FileStamp {
  ino_t inode = 0;
  long long mtime_ns = 0;
  std::string bytes;
  bool operator==(const FileStamp&) const = default;
};

inline FileStamp StampOf(const std::filesystem::path& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, ReadBytes(file)};
}

// The names in `dir`, sorted; empty when it does not exist.
inline std::vector<std::string> Listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The failure texts the page sees, written out here so that a change of
// wording in the code shows.
inline constexpr const char kForeign[] =
    "Le coffre de Vendoria appartient à un autre compte Windows ou à un autre ordinateur.";
inline constexpr const char kDamaged[] = "Le coffre de Vendoria est endommagé.";
inline constexpr const char kNotProtected[] = "Windows n’a pas pu chiffrer le coffre de Vendoria.";

inline constexpr const char* kTestMachineId = "4f1c0a9e2b7d46f8a1c3e5b7d9f0a2c4";

// A real Linux environment whose key folder is `root`/keys and whose
// machine id is read from `root`/machine-id (written here with `machine_id`,
// or left absent when it is empty).
inline std::unique_ptr<VaultEnv> MakeTestEnv(const std::filesystem::path& root,
                                             const std::string& machine_id = kTestMachineId) {
  std::filesystem::create_directories(root);
  if (!machine_id.empty()) WriteBytes(root / "machine-id", machine_id + "\n");
  return NewPosixVaultEnv({root / "keys", {root / "machine-id"}});
}

// The decrypted plain text of a vault file, or nullopt.
inline std::optional<std::string> PlainTextOf(VaultEnv& env, const std::filesystem::path& vault) {
  return UnprotectData(env, ReadBytes(vault));
}

// Stores `plain` as the vault file at `vault`, protected for `env`'s user.
inline void StorePlainText(VaultEnv& env, const std::filesystem::path& vault, const std::string& plain) {
  auto sealed = ProtectData(env, plain);
  if (sealed.ok()) WriteBytes(vault, sealed.value());
}

// Passes every call to `base`, except the calls set to fail, which fail
// with the given text without reaching it.
class FaultyEnv : public VaultEnv {
 public:
  enum class Call { kRead, kCreateDirectories, kWrite, kRename, kRemove, kSyncDirectory, kLock, kLoadKey, kMachineId };

  explicit FaultyEnv(VaultEnv& base) : base_(base) {}

  void Fail(Call call, std::string text) { failures_[call] = std::move(text); }
  void Heal() { failures_.clear(); }

  Result<std::optional<std::string>> ReadFileIfExists(const std::filesystem::path& path) override {
    if (auto f = Failure(Call::kRead)) return Result<std::optional<std::string>>::Error(*f);
    return base_.ReadFileIfExists(path);
  }
  Status CreateDirectories(const std::filesystem::path& dir) override {
    if (auto f = Failure(Call::kCreateDirectories)) return Status::Error(*f);
    return base_.CreateDirectories(dir);
  }
  Result<std::filesystem::path> WriteFreshFile(const std::filesystem::path& stem, std::string_view data) override {
    if (auto f = Failure(Call::kWrite)) return Result<std::filesystem::path>::Error(*f);
    return base_.WriteFreshFile(stem, data);
  }
  Status Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (auto f = Failure(Call::kRename)) return Status::Error(*f);
    return base_.Rename(from, to);
  }
  Status RemoveFile(const std::filesystem::path& path) override {
    if (auto f = Failure(Call::kRemove)) return Status::Error(*f);
    return base_.RemoveFile(path);
  }
  std::vector<std::filesystem::path> ListFiles(const std::filesystem::path& dir, std::string_view prefix) override {
    return base_.ListFiles(dir, prefix);
  }
  Result<std::unique_ptr<FileLock>> LockFile(const std::filesystem::path& path) override {
    if (auto f = Failure(Call::kLock)) return Result<std::unique_ptr<FileLock>>::Error(*f);
    return base_.LockFile(path);
  }
  Status SyncDirectory(const std::filesystem::path& dir) override {
    if (auto f = Failure(Call::kSyncDirectory)) return Status::Error(*f);
    return base_.SyncDirectory(dir);
  }
  Result<std::optional<SecretKey>> LoadUserKey(bool create) override {
    if (auto f = Failure(Call::kLoadKey)) return Result<std::optional<SecretKey>>::Error(*f);
    return base_.LoadUserKey(create);
  }
  Result<std::string> MachineId() override {
    if (auto f = Failure(Call::kMachineId)) return Result<std::string>::Error(*f);
    return base_.MachineId();
  }

 private:
  std::optional<std::string> Failure(Call call) const {
    auto it = failures_.find(call);
    if (it == failures_.end()) return std::nullopt;
    return it->second;
  }

  VaultEnv& base_;
  std::map<Call, std::string> failures_;
};

}  // namespace vendoria::vault::testing
