// The vault's operating-system calls on Linux: POSIX files, a key file in a
// folder only the user can open, and the systemd machine id.
#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "shell/common/unique_fd.h"
#include "shell/common/app_identity.h"
#include "shell/common/desktop_state.h"
#include "shell/common/fd_io.h"
#include "shell/common/private_files.h"
#include "shell/common/regular_file.h"
#include "shell/common/text.h"
#include "shell/vault/protect.h"
#include "shell/vault/vault_env.h"

namespace vendoria::vault {
namespace {

constexpr const char kKeyFileName[] = "vault.key";

Status ErrnoStatus(int err) { return Status::Error(OsErrorText(err)); }


std::filesystem::path OrCurrent(const std::filesystem::path& dir) { return dir.empty() ? "." : dir; }

Result<std::string> ReadToEnd(int fd) {
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result<std::string>::Error(OsErrorText(errno));
    }
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
  }
}

Result<std::optional<std::string>> ReadWholeFile(const std::filesystem::path& path) {
  // Only a regular file is read: a FIFO would block here, and a device such
  // as /dev/zero never ends.
  UniqueFd fd = OpenRegularFile(path.c_str(), O_RDONLY);
  if (!fd.valid()) {
    // A file where a folder of the path should be: nothing can be there.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return Result<std::optional<std::string>>::Error(OsErrorText(errno));
  }
  auto data = ReadToEnd(fd.get());
  if (!data.ok()) return Result<std::optional<std::string>>::Error(data.error());
  return std::optional<std::string>(std::move(data).value());
}

// Writes, flushes and closes a new file; it is closed on every path.
Status FinishFile(FreshFile& file, std::string_view data) {
  Status s = WriteAll(file.fd(), data);
  if (s.ok() && ::fsync(file.fd()) != 0) s = ErrnoStatus(errno);
  Status closed = file.Close();
  return s.ok() ? closed : s;
}

Status SyncDir(const std::filesystem::path& dir) {
  UniqueFd fd(::open(OrCurrent(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return ErrnoStatus(errno);
  if (::fsync(fd.get()) != 0) return ErrnoStatus(errno);
  return fd.Close();
}

// Closing the file releases the lock.
class FlockedFile : public FileLock, public UniqueFd {
 public:
  explicit FlockedFile(UniqueFd fd) : UniqueFd(std::move(fd)) {}
};

// The key folder or key file is another account's, a link, or open to
// others: nothing in it may be trusted or used.
Status NotPrivate(const std::filesystem::path& path) {
  return Status::Error(path.string() + " is not private to this user");
}

class PosixVaultEnv : public VaultEnv {
 public:
  explicit PosixVaultEnv(PosixEnvOptions options) : options_(std::move(options)) {}

  Result<std::optional<std::string>> ReadFileIfExists(const std::filesystem::path& path) override {
    return ReadWholeFile(path);
  }

  Status CreateDirectories(const std::filesystem::path& dir) override { return MakePrivateDirectories(dir); }

  Result<std::filesystem::path> WriteFreshFile(const std::filesystem::path& stem, std::string_view data) override {
    Result<FreshFile> file = CreateFreshFile(stem);
    if (!file.ok()) return Result<std::filesystem::path>::Error(file.error());
    Status s = FinishFile(file.value(), data);
    if (!s.ok()) {
      ::unlink(file.value().path().c_str());
      return Result<std::filesystem::path>::Error(s.message());
    }
    return file.value().path();
  }

  Status Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return ErrnoStatus(errno);
    return Status::Ok();
  }

  Status RemoveFile(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return ErrnoStatus(errno);
    return Status::Ok();
  }

  std::vector<std::filesystem::path> ListFiles(const std::filesystem::path& dir, std::string_view prefix) override {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(OrCurrent(dir), ec)) {
      if (entry.path().filename().string().starts_with(prefix)) found.push_back(dir / entry.path().filename());
    }
    return found;
  }

  Status SyncDirectory(const std::filesystem::path& dir) override { return SyncDir(dir); }

  Result<std::unique_ptr<FileLock>> LockFile(const std::filesystem::path& path) override {
    // A FIFO or a device at the lock's name is refused rather than waited on.
    struct stat st;
    UniqueFd fd = OpenRegularFile(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW, 0600, AT_FDCWD, &st);
    if (!fd.valid()) return Result<std::unique_ptr<FileLock>>::Error(OsErrorText(errno));
    // A umask that took the owner's own bits would leave the file unopenable
    // (or read-only) to the next change.
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600) {
      ::fchmod(fd.get(), 0600);
    }
    auto held = std::make_unique<FlockedFile>(std::move(fd));
    int rc;
    do {
      rc = ::flock(held->get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return Result<std::unique_ptr<FileLock>>::Error(OsErrorText(errno));
    return std::unique_ptr<FileLock>(std::move(held));
  }

  Result<std::optional<SecretKey>> LoadUserKey(bool create) override {
    using KeyResult = Result<std::optional<SecretKey>>;
    if (options_.key_dir.empty()) return create ? KeyResult::Error("no key folder") : KeyResult(std::nullopt);
    if (create) {
      Status made = MakePrivateDirectories(options_.key_dir);
      if (!made.ok()) return KeyResult::Error(made.message());
    }
    // Everything below goes through this descriptor of a checked folder, so
    // the folder cannot be swapped between the check and the use.
    UniqueFd dir(::open(options_.key_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
      if (errno == ELOOP || errno == ENOTDIR) return KeyResult::Error(NotPrivate(options_.key_dir).message());
      if (!create && errno == ENOENT) return std::optional<SecretKey>();
      return KeyResult::Error(OsErrorText(errno));
    }
    struct stat st;
    if (::fstat(dir.get(), &st) != 0) return KeyResult::Error(OsErrorText(errno));
    if (!IsOwnedAndClosed(st.st_uid, st.st_mode, ::geteuid(), 022)) {
      return KeyResult::Error(NotPrivate(options_.key_dir).message());
    }
    auto existing = ReadKeyFile(dir.get());
    if (!existing.ok()) return KeyResult::Error(existing.error());
    if (existing.value().state == KeyFile::kFound) return existing.value().key;
    if (existing.value().state == KeyFile::kUnusable || !create) {
      return create ? KeyResult::Error("key file unusable") : KeyResult(std::nullopt);
    }
    Status made = CreateKeyFile(dir.get());
    if (!made.ok()) return KeyResult::Error(made.message());
    auto created = ReadKeyFile(dir.get());
    if (!created.ok()) return KeyResult::Error(created.error());
    if (created.value().state != KeyFile::kFound) return KeyResult::Error("no key");
    return created.value().key;
  }

  Result<std::string> MachineId() override {
    for (const auto& file : options_.machine_id_files) {
      auto text = ReadWholeFile(file);
      if (!text.ok() || !text.value()) continue;
      std::string id = *text.value();
      while (!id.empty() && (id.back() == '\n' || id.back() == ' ' || id.back() == '\r' || id.back() == '\t')) {
        id.pop_back();
      }
      if (!id.empty()) return id;
    }
    return Result<std::string>::Error("no machine id");
  }

 private:
  struct KeyFile {
    enum State { kMissing, kFound, kUnusable } state = kMissing;
    std::optional<SecretKey> key;
  };

  // The key file in the folder `dir`. Fails when it is a link, another
  // account's, or open to anyone else; a file of the wrong size is unusable
  // (and never replaced).
  Result<KeyFile> ReadKeyFile(int dir) const {
    const std::filesystem::path shown = options_.key_dir / kKeyFileName;
    struct stat st;
    UniqueFd fd = OpenRegularFile(kKeyFileName, O_RDONLY | O_NOFOLLOW, 0, dir, &st);
    if (!fd.valid()) {
      if (errno == ENOENT) return KeyFile{};
      // A link, a folder, a FIFO or a device is no key file of the user's.
      if (errno == ELOOP || errno == EISDIR || errno == ENXIO) return Result<KeyFile>::Error(NotPrivate(shown).message());
      return Result<KeyFile>::Error(OsErrorText(errno));
    }
    if (!IsOwnedAndClosed(st.st_uid, st.st_mode, ::geteuid(), 077)) {
      return Result<KeyFile>::Error(NotPrivate(shown).message());
    }
    auto bytes = ReadToEnd(fd.get());
    if (!bytes.ok()) return Result<KeyFile>::Error(bytes.error());
    std::string& raw = bytes.value();
    KeyFile out;
    out.state = KeyFile::kUnusable;
    if (raw.size() == SecretKey::kSize) {
      SecretKey key;
      std::copy(raw.begin(), raw.end(), key.data());
      out.state = KeyFile::kFound;
      out.key = key;
    }
    sodium_memzero(raw.data(), raw.size());
    return out;
  }

  // Writes a fresh random key to a private new file in the key folder, then
  // links it to its final name, which succeeds for exactly one racing
  // creator; the others keep the key that won.
  Status CreateKeyFile(int dir) {
    if (!SodiumReady()) return Status::Error("no random source");
    Result<FreshFile> fresh = CreateFreshFile(kKeyFileName, dir);
    if (!fresh.ok()) return Status::Error(fresh.error());
    const std::string name = fresh.value().path().string();
    SecretKey key;
    randombytes_buf(key.data(), key.size());
    Status s = FinishFile(fresh.value(), std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    if (s.ok() && ::linkat(dir, name.c_str(), dir, kKeyFileName, 0) != 0 && errno != EEXIST) s = ErrnoStatus(errno);
    ::unlinkat(dir, name.c_str(), 0);
    if (s.ok() && ::fsync(dir) != 0) s = ErrnoStatus(errno);
    return s;
  }

  PosixEnvOptions options_;
};

}  // namespace

std::unique_ptr<VaultEnv> NewPosixVaultEnv(PosixEnvOptions options) {
  return std::make_unique<PosixVaultEnv>(std::move(options));
}

std::filesystem::path DefaultKeyDir() {
  std::filesystem::path base = UserBaseDir("XDG_CONFIG_HOME", ".config");
  if (base.empty()) return {};
  return base / (std::string(kIdentifier) + ".keys");
}

VaultEnv& DefaultVaultEnv() {
  static VaultEnv* env =
      NewPosixVaultEnv({DefaultKeyDir(), {"/etc/machine-id", "/var/lib/dbus/machine-id"}}).release();
  return *env;
}

}  // namespace vendoria::vault
