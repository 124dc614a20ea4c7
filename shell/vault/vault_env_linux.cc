// The vault's operating-system calls on Linux: POSIX files, a key file in a
// folder only the user can open, and the systemd machine id.
#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "shell/common/app_identity.h"
#include "shell/common/desktop_state.h"
#include "shell/common/fd_io.h"
#include "shell/common/text.h"
#include "shell/vault/protect.h"
#include "shell/vault/vault_env.h"

namespace vendoria::vault {
namespace {

constexpr const char kKeyFileName[] = "vault.key";

Status ErrnoStatus(int err) { return Status::Error(OsErrorText(err)); }

// Closes a file descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, reporting the error of close(2).
  Status Close() {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return ErrnoStatus(errno);
    return Status::Ok();
  }

 private:
  int fd_;
};

std::filesystem::path OrCurrent(const std::filesystem::path& dir) { return dir.empty() ? "." : dir; }

Result<std::optional<std::string>> ReadWholeFile(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Result<std::optional<std::string>>::Error(OsErrorText(errno));
  }
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result<std::optional<std::string>>::Error(OsErrorText(errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(data));
}

// mkdir -p, each missing folder made with `mode` (less the umask).
Status MakeDirectories(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return Status::Ok();
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Status::Ok() : ErrnoStatus(EEXIST);
  }
  if (errno != ENOENT) return ErrnoStatus(errno);
  std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    Status s = MakeDirectories(parent, mode);
    if (!s.ok()) return s;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return ErrnoStatus(errno);
  if (::stat(dir.c_str(), &st) != 0) return ErrnoStatus(errno);
  return S_ISDIR(st.st_mode) ? Status::Ok() : ErrnoStatus(EEXIST);
}

// Writes, flushes and closes `fd`; it is closed on every path.
Status FinishFile(Fd& fd, std::string_view data) {
  Status s = WriteAll(fd.get(), data);
  if (s.ok() && ::fsync(fd.get()) != 0) s = ErrnoStatus(errno);
  Status closed = fd.Close();
  return s.ok() ? closed : s;
}

Status SyncDir(const std::filesystem::path& dir) {
  Fd fd(::open(OrCurrent(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return ErrnoStatus(errno);
  if (::fsync(fd.get()) != 0) return ErrnoStatus(errno);
  return fd.Close();
}

class PosixVaultEnv : public VaultEnv {
 public:
  explicit PosixVaultEnv(PosixEnvOptions options) : options_(std::move(options)) {}

  Result<std::optional<std::string>> ReadFileIfExists(const std::filesystem::path& path) override {
    return ReadWholeFile(path);
  }

  Status CreateDirectories(const std::filesystem::path& dir) override { return MakeDirectories(dir, 0777); }

  Status WriteFileSynced(const std::filesystem::path& path, std::string_view data) override {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) return ErrnoStatus(errno);
    return FinishFile(fd, data);
  }

  Status Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return ErrnoStatus(errno);
    return Status::Ok();
  }

  Status SyncDirectory(const std::filesystem::path& dir) override { return SyncDir(dir); }

  Result<SecretKey> LoadUserKey(bool create) override {
    if (options_.key_dir.empty()) return Result<SecretKey>::Error("no key folder");
    const std::filesystem::path file = options_.key_dir / kKeyFileName;
    auto existing = ReadKeyFile(file);
    if (!existing.ok()) return Result<SecretKey>::Error(existing.error());
    if (existing.value()) return *existing.value();
    if (!create) return Result<SecretKey>::Error("no key");
    Status made = CreateKeyFile(file);
    if (!made.ok()) return Result<SecretKey>::Error(made.message());
    auto created = ReadKeyFile(file);
    if (!created.ok()) return Result<SecretKey>::Error(created.error());
    if (!created.value()) return Result<SecretKey>::Error("no key");
    return *created.value();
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
  // The key in `file`: nullopt when there is none; a file of the wrong
  // size is a failure (it is never replaced).
  static Result<std::optional<SecretKey>> ReadKeyFile(const std::filesystem::path& file) {
    auto bytes = ReadWholeFile(file);
    if (!bytes.ok()) return Result<std::optional<SecretKey>>::Error(bytes.error());
    if (!bytes.value()) return std::optional<SecretKey>();
    std::string& raw = *bytes.value();
    if (raw.size() != SecretKey::kSize) {
      sodium_memzero(raw.data(), raw.size());
      return Result<std::optional<SecretKey>>::Error("key file of the wrong size");
    }
    SecretKey key;
    std::copy(raw.begin(), raw.end(), key.data());
    sodium_memzero(raw.data(), raw.size());
    return std::optional<SecretKey>(key);
  }

  // Writes a fresh random key to a private temporary file in the key folder,
  // then links it to its final name, which succeeds for exactly one racing
  // creator; the others keep the key that won.
  Status CreateKeyFile(const std::filesystem::path& file) {
    if (!SodiumReady()) return Status::Error("no random source");
    Status s = MakeDirectories(options_.key_dir, 0700);
    if (!s.ok()) return s;
    std::string pattern = (options_.key_dir / (std::string(kKeyFileName) + ".XXXXXX")).string();
    Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));  // mode 0600
    if (!fd.valid()) return ErrnoStatus(errno);
    SecretKey key;
    randombytes_buf(key.data(), key.size());
    s = FinishFile(fd, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    if (s.ok() && ::link(pattern.c_str(), file.c_str()) != 0 && errno != EEXIST) s = ErrnoStatus(errno);
    ::unlink(pattern.c_str());
    if (s.ok()) s = SyncDir(options_.key_dir);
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
