// Files and folders that only the current user may use: folders made 0700
// and files made 0600 whatever the umask, fresh files that never follow a
// link, and the ownership checks that refuse what another account made.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "shell/common/status.h"
#include "shell/common/unique_fd.h"

namespace vendoria {

// Whether a file with this owner and mode belongs to `uid` and grants
// nothing in `forbidden` (for instance 022: nobody else may write it; 077:
// nobody else may use it at all).
bool IsOwnedAndClosed(uid_t owner, mode_t mode, uid_t uid, mode_t forbidden);

// Creates `dir` with every missing ancestor; each folder made here gets mode
// 0700 whatever the umask. An existing folder (or a link to one) is fine and
// left as it is. Fails with the system's text (OsErrorText).
Status MakePrivateDirectories(const std::filesystem::path& dir);

// Takes group and other permissions away from the file or folder at `path`
// when it is this user's own; a link, a missing file or another account's
// file is left alone. Best effort: reports nothing.
void RestrictToOwner(const std::filesystem::path& path);

// RestrictToOwner for the folder `dir` and everything in it, folder by
// folder, never following a link and never leaving the tree; what belongs
// to another account is left alone. Best effort: reports nothing.
void RestrictTreeToOwner(const std::filesystem::path& dir);

// Makes every file and folder this process (and the processes it starts)
// creates from now on private to the user by default: the umask becomes
// 077. Code that needs exact modes still sets them itself.
void MakeNewFilesPrivate();

// A new file that nobody else has had a chance to make: `stem` followed by a
// dot and random letters, created with O_CREAT | O_EXCL | O_NOFOLLOW, mode
// 0600 whatever the umask, open for writing. A relative `stem` is taken in
// the folder open as `dir_fd`. The descriptor is closed by
// the owner of this value.
class FreshFile {
 public:
  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  // Closes the descriptor now, reporting the error of close(2).
  Status Close() { return fd_.Close(); }

 private:
  friend Result<FreshFile> CreateFreshFile(const std::filesystem::path& stem, int dir_fd);
  UniqueFd fd_;
  std::filesystem::path path_;
};

Result<FreshFile> CreateFreshFile(const std::filesystem::path& stem, int dir_fd = AT_FDCWD);

}  // namespace vendoria
