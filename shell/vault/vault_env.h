// The seam between the vault and the operating system: the few file calls
// the vault makes, the store of the user's protection key, and the machine's
// identity. The Linux implementation lives in vault_env_linux.cc; tests wrap
// it to inject failures.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/common/status.h"
#include "shell/vault/secret_key.h"

namespace vendoria::vault {

// An exclusive lock on a file, released when this goes away.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

class VaultEnv {
 public:
  virtual ~VaultEnv() = default;

  // The whole content of the file at `path`, or nullopt when the file or a
  // folder on its path does not exist (a file where a folder should be
  // counts as missing). Any other failure is the system's error text
  // ("Is a directory (os error 21)").
  virtual Result<std::optional<std::string>> ReadFileIfExists(const std::filesystem::path& path) = 0;

  // Creates `dir` and its missing ancestors, each with mode 0700 whatever
  // the umask; an existing folder is fine.
  virtual Status CreateDirectories(const std::filesystem::path& dir) = 0;

  // Writes `data` to a new file whose name is `stem`, a dot and random
  // letters, made with mode 0600 where no file or link was (nothing is
  // followed or reused), flushes it to the disk and closes it. Returns its
  // path; on failure nothing of it stays.
  virtual Result<std::filesystem::path> WriteFreshFile(const std::filesystem::path& stem, std::string_view data) = 0;

  // Moves `from` onto `to`, replacing a file (or a link, not its target)
  // there, in one step.
  virtual Status Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // Removes the file `path`.
  virtual Status RemoveFile(const std::filesystem::path& path) = 0;

  // The entries of folder `dir` whose names start with `prefix`; none when
  // the folder cannot be read.
  virtual std::vector<std::filesystem::path> ListFiles(const std::filesystem::path& dir, std::string_view prefix) = 0;

  // Flushes the entries of folder `dir` (empty: the current folder) to the
  // disk, so that a rename in it survives a power cut.
  virtual Status SyncDirectory(const std::filesystem::path& dir) = 0;

  // Opens (creating, mode 0600, never through a link) the file `path` and
  // waits for an exclusive lock on it, which every process of the user
  // honours. The folder must exist.
  virtual Result<std::unique_ptr<FileLock>> LockFile(const std::filesystem::path& path) = 0;

  // The user's protection key, read only from a key folder and key file
  // that belong to this user and that nobody else may write (nor, for the
  // file, read). Fails when the key store cannot be used: the folder or the
  // file is a link, another account's, open to others or unreadable; with
  // `create`, also when no key can be made. Without `create`, nullopt when
  // there is no key (or one of the wrong size) and nothing is created. With
  // `create`, a missing key is made once, atomically, even when several
  // processes race; a key file of the wrong size is never replaced.
  virtual Result<std::optional<SecretKey>> LoadUserKey(bool create) = 0;

  // The identity of this computer (the machine id text).
  virtual Result<std::string> MachineId() = 0;
};

// Where the Linux implementation keeps its key and finds the machine id.
struct PosixEnvOptions {
  // Folder of the key file "vault.key"; created with mode 0700, the key
  // file with 0600. Must lie outside the data folder. An existing one is
  // used only when it is the user's own and closed to others.
  std::filesystem::path key_dir;
  // Files holding the machine id; the first readable, non-empty one counts.
  std::vector<std::filesystem::path> machine_id_files;
};

std::unique_ptr<VaultEnv> NewPosixVaultEnv(PosixEnvOptions options);

// The key folder of the current user: XDG_CONFIG_HOME (when absolute), else
// ~/.config, joined with "com.bramwick.vendoria.keys". Empty when no home
// folder is known. Creates nothing.
std::filesystem::path DefaultKeyDir();

// The process's environment: DefaultKeyDir() as resolved at first use, and
// /etc/machine-id, else /var/lib/dbus/machine-id.
VaultEnv& DefaultVaultEnv();

}  // namespace vendoria::vault
