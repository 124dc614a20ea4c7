// Private files and folders on Linux.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "shell/common/private_files.h"
#include "shell/common/text.h"

namespace vendoria {
namespace {

Status ErrnoStatus(int err) { return Status::Error(OsErrorText(err)); }

// Gives the folder this call just made exactly mode 0700: mkdir's mode
// passes through the umask, which may take too much or too little away.
Status SetPrivateMode(const std::filesystem::path& dir) {
  // No link is followed; only a folder of this user's own is changed.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A umask that took the owner's own bits makes the folder unopenable.
    if (errno == EACCES && ::fchmodat(AT_FDCWD, dir.c_str(), 0700, AT_SYMLINK_NOFOLLOW) == 0) return Status::Ok();
    return ErrnoStatus(errno);
  }
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (st.st_uid != ::geteuid()) {
    err = EPERM;  // another account put its own folder there first
  } else if (::fchmod(fd, 0700) != 0) {
    err = errno;
  }
  ::close(fd);
  return err == 0 ? Status::Ok() : ErrnoStatus(err);
}

}  // namespace

bool IsOwnedAndClosed(uid_t owner, mode_t mode, uid_t uid, mode_t forbidden) {
  return owner == uid && (mode & forbidden) == 0;
}

Status MakePrivateDirectories(const std::filesystem::path& dir) {
  if (dir.empty()) return Status::Ok();
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Status::Ok() : ErrnoStatus(EEXIST);
  if (errno != ENOENT) return ErrnoStatus(errno);
  std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    Status s = MakePrivateDirectories(parent);
    if (!s.ok()) return s;
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return SetPrivateMode(dir);
  if (errno != EEXIST) return ErrnoStatus(errno);
  // Made meanwhile by someone else: fine when it is a folder.
  if (::stat(dir.c_str(), &st) != 0) return ErrnoStatus(errno);
  return S_ISDIR(st.st_mode) ? Status::Ok() : ErrnoStatus(EEXIST);
}


namespace {

// Takes group and other permissions away from the regular file or folder
// open as `fd` when it is this user's own. True when it is such a folder.
bool RestrictOpenToOwner(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    return false;
  }
  if ((st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 07700);
  return S_ISDIR(st.st_mode);
}

constexpr int kOpenEntryFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// RestrictOpenToOwner for the folder open as `fd` and everything in it.
// `fd` is this function's to close.
void RestrictOpenTree(int fd, int depth) {
  DIR* dir = RestrictOpenToOwner(fd) ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    ::close(fd);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat child;
    if (::fstatat(::dirfd(dir), name, &child, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(child.st_mode) && depth < 32) {  // deeper than any cache goes: left as it is
      int sub = ::openat(::dirfd(dir), name, kOpenEntryFlags | O_DIRECTORY);
      if (sub >= 0) RestrictOpenTree(sub, depth + 1);
    } else if (S_ISREG(child.st_mode) && (child.st_mode & 077) != 0) {
      int file = ::openat(::dirfd(dir), name, kOpenEntryFlags);
      if (file < 0) continue;
      RestrictOpenToOwner(file);
      ::close(file);
    }
  }
  ::closedir(dir);  // closes fd
}

}  // namespace

void RestrictToOwner(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), kOpenEntryFlags);
  if (fd < 0) return;
  RestrictOpenToOwner(fd);
  ::close(fd);
}

void RestrictTreeToOwner(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), kOpenEntryFlags | O_DIRECTORY);
  if (fd >= 0) RestrictOpenTree(fd, 0);
}

void MakeNewFilesPrivate() { ::umask(077); }

Result<FreshFile> CreateFreshFile(const std::filesystem::path& stem, int dir_fd) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    unsigned char random[12];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      return Result<FreshFile>::Error(OsErrorText(errno));
    }
    std::string name = stem.filename().string() + ".";
    for (unsigned char r : random) name.push_back(kLetters[r % (sizeof kLetters - 1)]);
    FreshFile file;
    file.path_ = stem.parent_path() / name;
    file.fd_ = UniqueFd(::openat(dir_fd, file.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.fd_.valid()) {
      err = errno;
      continue;
    }
    // The umask may have taken the owner's own bits.
    if (::fchmod(file.fd_.get(), 0600) != 0) {
      err = errno;
      ::unlinkat(dir_fd, file.path_.c_str(), 0);
      return Result<FreshFile>::Error(OsErrorText(err));
    }
    return file;
  }
  return Result<FreshFile>::Error(OsErrorText(err));
}

}  // namespace vendoria
