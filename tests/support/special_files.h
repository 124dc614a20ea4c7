// Test support: things that are not regular files (a FIFO, a listening
// socket, a device node, a folder, a link) planted at a name, and commands run with
// a time limit so that one that would wait on such a thing for good fails
// the test instead of hanging it.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/common/unique_fd.h"

namespace vendoria::testing {

enum class SpecialKind { kFifo, kSocket, kNullDevice, kFolder, kLink };

struct SpecialFile {
  SpecialKind kind;
  const char* name;
};

inline constexpr SpecialFile kSpecialFiles[] = {
    {SpecialKind::kFifo, "a FIFO"},
    {SpecialKind::kSocket, "a listening socket"},
    {SpecialKind::kNullDevice, "a device node (/dev/null's)"},
    {SpecialKind::kFolder, "a folder"},
};

// A link that leads nowhere yet: whoever follows it to make a file makes
// one at LinkTarget(path).
inline constexpr SpecialFile kLinkToNothing = {SpecialKind::kLink, "a link to a file not there"};
inline std::filesystem::path LinkTarget(const std::filesystem::path& path) { return path.string() + ".elsewhere"; }

// Makes `kind` at `path`; false when this process may not (a device node
// needs root). A socket stays listening while `keep` holds its descriptor.
inline bool PlantSpecialFile(SpecialKind kind, const std::filesystem::path& path, std::vector<UniqueFd>* keep) {
  switch (kind) {
    case SpecialKind::kFifo:
      return ::mkfifo(path.c_str(), 0600) == 0;
    case SpecialKind::kSocket: {
      sockaddr_un addr{};
      if (path.string().size() >= sizeof addr.sun_path) return false;
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, path.c_str());
      UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          ::listen(fd.get(), 1) != 0) {
        return false;
      }
      keep->push_back(std::move(fd));
      return true;
    }
    case SpecialKind::kNullDevice:
      return ::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
    case SpecialKind::kFolder:
      return ::mkdir(path.c_str(), 0700) == 0;
    case SpecialKind::kLink:
      return ::symlink(LinkTarget(path).c_str(), path.c_str()) == 0;
  }
  return false;
}

// Lets go of anything waiting on the FIFO at `path`: opening both of its
// ends at once, then closing them, ends a blocked open and its read.
inline void ReleaseFifo(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(fd);
  }
}

// What `command` answered within `limit`, or "<no answer>". A command that
// is still waiting then is let go by `release` (repeated until it ends), so
// that the test can end and report.
inline std::string AnswerWithin(std::chrono::milliseconds limit, const std::function<std::string()>& command,
                                const std::function<void()>& release) {
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> future = answer->get_future();
  std::thread worker([answer, command] { answer->set_value(command()); });
  const bool in_time = future.wait_for(limit) == std::future_status::ready;
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) release();
  worker.join();
  return in_time ? future.get() : "<no answer>";
}

}  // namespace vendoria::testing
