// Test support: runs a shell command as another local account ("nobody"),
// as a second user of the same computer would, and sets the umask that
// decides what such an account may see. Only root can switch accounts;
// tests skip the cases that need one otherwise.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace vendoria::testing {

inline constexpr uid_t kOtherUid = 65534;  // nobody
inline constexpr gid_t kOtherGid = 65534;  // nogroup

inline bool CanActAsOtherAccount() {
  return ::geteuid() == 0 && std::filesystem::exists("/usr/bin/setpriv");
}

// `text` quoted for sh.
inline std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// Runs `command` with sh as the other account, no supplementary groups, its
// output discarded; its exit status (127 when it could not run).
inline int RunAsOtherAccount(const std::string& command) {
  std::string line = "setpriv --reuid=" + std::to_string(kOtherUid) + " --regid=" + std::to_string(kOtherGid) +
                     " --clear-groups sh -c " + ShellQuote(command) + " >/dev/null 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

// Sets the process's umask, restoring the one it replaced when it goes.
// The umask belongs to the whole process: use it where no other thread
// creates files.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The permission bits of `path` itself (a link is not followed); 0 when
// there is nothing.
inline unsigned ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Lets other accounts pass through `dir` (a private test folder) to reach
// what lies below it; it stays closed to their writes.
inline void LetOthersThrough(const std::filesystem::path& dir) { ::chmod(dir.c_str(), 0711); }

// A copy of `program` that the other account can run wherever this tree
// lies (a clone below a private home folder included), made once per
// process; the program's own path when the copy cannot be made.
inline std::string ProgramForOtherAccount(const std::string& program) {
  static const std::string copy = [&] {
    static TempDir dir("vendoria-shared-program");
    std::filesystem::path target = std::filesystem::path(dir.path()) / std::filesystem::path(program).filename();
    std::error_code ec;
    if (dir.path().empty() || !std::filesystem::copy_file(program, target, ec) || ec) return program;
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(target.c_str(), 0755);
    return target.string();
  }();
  return copy;
}

// Runs the command harness (VENDORIA_INVOKE) as the other account under
// the umask `mask` (octal digits, "0777"), with its home and configuration
// folder in `home`, on the data folder `data`, with `request` as its one
// input line. 0 when it answered {"ok":null}.
inline int InvokeAsOtherAccount(const std::string& mask, const std::filesystem::path& home,
                                const std::filesystem::path& data, const std::string& request) {
  const char* harness = std::getenv("VENDORIA_INVOKE");
  if (harness == nullptr) return 127;
  return RunAsOtherAccount("umask " + mask + " && printf '%s\\n' " + ShellQuote(request) + " | HOME=" +
                           ShellQuote(home.string()) + " XDG_CONFIG_HOME=" + ShellQuote((home / "config").string()) +
                           " " + ShellQuote(ProgramForOtherAccount(harness)) + " --data-dir " +
                           ShellQuote(data.string()) + " | grep -qx '{\"ok\":null}'");
}

}  // namespace vendoria::testing
