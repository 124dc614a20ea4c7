// The single-instance facility on Linux: an flock on a file and a Unix-domain
// socket, both in the user's private runtime folder.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "shell/app/single_instance.h"
#include "shell/common/app_identity.h"
#include "shell/common/desktop_state.h"
#include "shell/common/fd_io.h"
#include "shell/common/private_files.h"
#include "shell/common/regular_file.h"
#include "shell/common/text.h"

namespace vendoria::app {
namespace {

using Clock = std::chrono::steady_clock;

bool MakeAddress(const std::string& path, sockaddr_un* addr) {
  if (path.size() >= sizeof(addr->sun_path)) return false;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool ReadExactly(int fd, void* buf, size_t size, Clock::time_point deadline) {
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < size) {
    if (WaitForFd(fd, POLLIN, deadline) <= 0) return false;
    ssize_t n = ::recv(fd, p + done, size - done, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteExactly(int fd, std::string_view bytes, Clock::time_point deadline) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (WaitForFd(fd, POLLOUT, deadline) <= 0) return false;
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// How long the first copy waits for a sender to finish its message.
constexpr std::chrono::seconds kReceiveWait{10};

}  // namespace

bool IsPrivateFolder(uint32_t owner, uint32_t mode, uint32_t uid) {
  return S_ISDIR(mode) && IsOwnedAndClosed(owner, mode, uid, 077);
}

RuntimeFolderPlaces DefaultRuntimeFolderPlaces() {
  RuntimeFolderPlaces places;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) places.xdg_runtime_dir = runtime;
  places.login_runtime_dir = "/run/user/" + std::to_string(::geteuid());
  std::filesystem::path cache = UserBaseDir("XDG_CACHE_HOME", ".cache");
  if (!cache.empty()) places.cache_folder = cache / (std::string(kIdentifier) + ".instance");
  return places;
}

Result<std::string> UserRuntimeFolder(const RuntimeFolderPlaces& places) {
  const uid_t uid = ::geteuid();
  auto is_private = [uid](const std::string& folder) {
    struct stat st;
    return !folder.empty() && folder[0] == '/' && ::lstat(folder.c_str(), &st) == 0 &&
           IsPrivateFolder(st.st_uid, st.st_mode, uid);
  };
  // A session without XDG_RUNTIME_DIR still finds the folder that the
  // user's other sessions name, so that two copies never miss each other.
  for (const std::string* folder : {&places.xdg_runtime_dir, &places.login_runtime_dir}) {
    if (is_private(*folder)) return *folder;
  }
  if (!places.cache_folder.empty()) {
    Status made = MakePrivateDirectories(places.cache_folder);
    if (made.ok() && is_private(places.cache_folder)) return places.cache_folder;
  }
  return Result<std::string>::Error("no runtime folder private to this user");
}

std::string CurrentWorkingFolder() {
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
    if (errno != ERANGE || buf.size() > (1u << 20)) return "";
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> CurrentArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

SingleInstance::SingleInstance(std::string folder, const SingleInstanceNames& names)
    : socket_path_(folder + "/" + names.socket) {
  const std::string lock_path = folder + "/" + names.lock;
  // Only a regular file serves as the lock; anything else at its name
  // (a FIFO, a socket, a device) is no lock to be had.
  lock_fd_ = OpenRegularFile(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600).Release();
  if (lock_fd_ < 0) return;  // no lock to be had: a first copy on its own
  int rc;
  do {
    rc = ::flock(lock_fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return;
  // The kernel drops the lock of a process that ends, crashed or not, so a
  // held lock means a live first copy.
  first_ = errno != EWOULDBLOCK;
  ::close(lock_fd_);
  lock_fd_ = -1;
}

SingleInstance::~SingleInstance() {
  if (listener_.joinable()) {
    ::shutdown(listen_fd_, SHUT_RDWR);
    listener_.join();
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
    // Connections still being read end now rather than at their deadline.
    std::unique_lock<std::mutex> lock(connections_mu_);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    connections_done_.wait(lock, [this] { return connections_.empty(); });
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Status SingleInstance::Listen(Receiver receiver) {
  if (!first_ || lock_fd_ < 0) return Status::Error("the single-instance lock is not held");
  if (listener_.joinable()) return Status::Error("already listening");
  sockaddr_un addr;
  if (!MakeAddress(socket_path_, &addr)) return Status::Error("socket path too long: " + socket_path_);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::Error(OsErrorText(errno));
  // Holding the lock, this copy is the only one: a socket file still there
  // was left by a copy that ended without removing it.
  ::unlink(socket_path_.c_str());
  const mode_t old_mask = ::umask(0077);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old_mask);
  if (rc != 0 || ::listen(fd, 16) != 0) {
    Status error = Status::Error(OsErrorText(errno));
    ::close(fd);
    return error;
  }
  listen_fd_ = fd;
  receiver_ = std::move(receiver);
  listener_ = std::thread([this] { AcceptLoop(); });
  return Status::Ok();
}

void SingleInstance::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    // Each connection is served on a thread of its own with its own
    // deadline: one that connects and sends nothing holds up no other.
    std::lock_guard<std::mutex> lock(connections_mu_);
    if (connections_.size() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    try {
      std::thread([this, fd] {
        Serve(fd);
        std::lock_guard<std::mutex> done(connections_mu_);
        connections_.erase(fd);
        ::close(fd);
        connections_done_.notify_all();
      }).detach();
      connections_.insert(fd);
    } catch (const std::system_error&) {
      ::close(fd);  // no thread to be had now: this sender gets no answer
    }
  }
}

void SingleInstance::Serve(int fd) {
  // Only the same user may hand over.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) return;
  const auto deadline = Clock::now() + kReceiveWait;
  unsigned char header[kFrameHeaderSize];
  if (!ReadExactly(fd, header, sizeof header, deadline)) return;
  const FrameHeader frame = DecodeFrameHeader(header);
  if (frame.length > kMaxHandOverBytes) return;
  std::string bytes(frame.length, '\0');
  if (!ReadExactly(fd, bytes.data(), bytes.size(), deadline)) return;
  if (std::optional<HandOver> hand_over = DecodeHandOver(frame.code, bytes)) receiver_(std::move(*hand_over));
  WriteExactly(fd, EncodeAnswer(1), Clock::now() + kReceiveWait);
}

SendResult SingleInstance::Send(uint64_t code, std::string_view bytes, const HandOverTiming& timing) const {
  SendResult result;
  sockaddr_un addr;
  if (!MakeAddress(socket_path_, &addr)) return result;
  int fd = -1;
  while (result.tries < timing.tries) {
    ++result.tries;
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    if (fd >= 0) ::close(fd);
    fd = -1;
    std::this_thread::sleep_for(timing.pause);
  }
  if (fd < 0) return result;
  const auto deadline = Clock::now() + timing.answer_wait;
  result.delivered = WriteExactly(fd, EncodeFrame(code, bytes), deadline);
  unsigned char answer[kAnswerSize];
  if (result.delivered && ReadExactly(fd, answer, sizeof answer, deadline)) result.answer = DecodeAnswer(answer);
  ::close(fd);
  return result;
}

}  // namespace vendoria::app
