// Serial ports on Linux: termios through the kernel's termios2 interface,
// which takes any baud rate as a number.
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "shell/common/fd_io.h"
#include "shell/common/text.h"
#include "shell/printer/bounded_write.h"
#include "shell/printer/serial_port.h"
#include "shell/printer/transport_errors.h"

namespace vendoria::printer {
namespace {

constexpr std::chrono::milliseconds kDrainPoll(10);

// Raw 8N1 at `baud`, no flow control of either kind, modem lines ignored.
int ApplyLineSettings(int fd, uint32_t baud) {
  struct termios2 tio;
  if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
  if (ioctl(fd, TCSETS2, &tio) != 0) return errno;
  return 0;
}

// Drops DTR and RTS. A device without modem lines (a pseudo-terminal) has
// none to drop.
int DropModemLines(int fd) {
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMBIC, &lines) == 0) return 0;
  return (errno == ENOTTY || errno == EINVAL) ? 0 : errno;
}

// Waits until the port has sent every byte it took, under the same rule as
// the writes: the queue must shrink at least once per `stall_limit_ms`.
// The kernel's own drain waits without a limit, so it is only asked once
// the queue is empty (for the last character in the line's hardware).
int DrainOutput(int fd, int stall_limit_ms) {
  using Clock = std::chrono::steady_clock;
  const auto limit = std::chrono::milliseconds(stall_limit_ms);
  auto deadline = Clock::now() + limit;
  ssize_t last = -1;
  for (;;) {
    ssize_t queued = OutputQueueBytes(fd);
    if (queued < 0) return errno;
    if (queued <= 0) break;
    auto now = Clock::now();
    if (last >= 0 && queued < last) deadline = now + limit;
    last = queued;
    if (now >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(std::min<Clock::duration>(kDrainPoll, deadline - now));
  }
  if (ioctl(fd, TCSBRK, 1) != 0) return errno;  // tcdrain
  return 0;
}

// The helper of SessionHoldsTerminal, in a process of its own that shares
// the caller's memory (the caller waits meanwhile) but not its signal
// handlers or session. Only system calls here. Answers 0 when the terminal
// was free, else the error number.
int AskForTerminal(void* terminal_fd) {
  const int fd = *static_cast<const int*>(terminal_fd);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, nullptr);  // letting the terminal go signals its group: this process
  if (setsid() < 0) return errno;
  if (ioctl(fd, TIOCSCTTY, 0) != 0) return errno;  // 0: never taken from another session
  // Let go before ending: a session leader that ends holding a terminal
  // other than a pseudo-terminal hangs up its line.
  ioctl(fd, TIOCNOTTY);
  return 0;
}

// Whether the terminal open as `fd` is some session's controlling terminal:
// EBUSY when it is, 0 when it is not, or the error that kept the question
// from being asked. The kernel names a terminal's session only to that
// session's members (TIOCGSID fails for everyone else), so the question is
// the kernel's own rule for taking a terminal: a helper that leads a new
// session without one asks for this one, which is refused when any session
// (this program's included) holds it. A free terminal is the helper's for
// that instant only, and nothing reaches its line.
int SessionHoldsTerminal(int fd) {
  alignas(16) char stack[16384];
  int terminal_fd = fd;
  // No exit signal: nobody else waiting for children sees the helper.
  pid_t helper = clone(AskForTerminal, stack + sizeof stack, CLONE_VM | CLONE_VFORK, &terminal_fd);
  if (helper < 0) return errno;
  int status = 0;
  while (waitpid(helper, &status, __WALL) < 0) {
    if (errno != EINTR) return errno;
  }
  if (!WIFEXITED(status)) return EIO;
  const int answer = WEXITSTATUS(status);
  return answer == EPERM ? EBUSY : answer;
}

}  // namespace

std::string SerialDevicePath(std::string_view port) {
  if (!port.empty() && port.front() == '/') return std::string(port);
  return "/dev/" + std::string(port);
}

struct SavedLineSettings {
  struct termios2 tio;
};

SerialConnection::SerialConnection(UniqueFd fd, bool exclusive) : fd_(std::move(fd)), exclusive_(exclusive) {}

SerialConnection::SerialConnection(SerialConnection&& other) noexcept
    : fd_(std::move(other.fd_)), exclusive_(std::exchange(other.exclusive_, false)), saved_(std::move(other.saved_)) {}

SerialConnection& SerialConnection::operator=(SerialConnection&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::move(other.fd_);
    exclusive_ = std::exchange(other.exclusive_, false);
    saved_ = std::move(other.saved_);
  }
  return *this;
}

SerialConnection::~SerialConnection() { Release(); }

int SerialConnection::SaveLineSettings() {
  auto saved = std::make_unique<SavedLineSettings>();
  if (ioctl(fd_.get(), TCGETS2, &saved->tio) != 0) return errno;
  saved_ = std::move(saved);
  return 0;
}

void SerialConnection::Release() {
  if (!fd_.valid()) return;
  // At once, not after the output drained: a failed transfer has dropped
  // what it left queued, a finished one has waited for it.
  if (saved_) ioctl(fd_.get(), TCSETS2, &saved_->tio);
  saved_.reset();
  if (exclusive_) ioctl(fd_.get(), TIOCNXCL);
  exclusive_ = false;
  fd_.Reset();
}

int RefusedPortDevice(unsigned major, unsigned minor) {
  constexpr unsigned kVirtualConsoleMajor = 4;  // tty0 to tty63 below minor 64; serial ports above
  constexpr unsigned kLastVirtualConsole = 63;
  constexpr unsigned kPtyMasterMajor = 2;       // the older pseudo-terminals' masters, /dev/pty*
  constexpr unsigned kTtyAuxMajor = 5;          // 0 /dev/tty, 1 /dev/console, 2 /dev/ptmx and /dev/pts/ptmx
  constexpr unsigned kLastTtyAux = 2;
  constexpr unsigned kScreenMemoryMajor = 7;    // vcs, vcsa, vcsu
  if (major == kVirtualConsoleMajor && minor <= kLastVirtualConsole) return EACCES;
  if (major == kTtyAuxMajor && minor <= kLastTtyAux) return EACCES;
  if (major == kPtyMasterMajor) return EACCES;
  if (major == kScreenMemoryMajor) return ENOTTY;
  return 0;
}

Result<SerialConnection> OpenSerialPrinter(const std::string& port, uint32_t baud) {
  auto fail = [&port](int err) {
    return Result<SerialConnection>::Error("Le port " + port + " ne r\u00e9pond pas (" + OsErrorDescription(err) +
                                           "). V\u00e9rifiez que l\u2019imprimante est allum\u00e9e et associ\u00e9e.");
  };
  std::string path = SerialDevicePath(port);
  // Opening a file can act on it (a FIFO, a device), so only a character
  // device is opened at all.
  struct stat named;
  if (stat(path.c_str(), &named) != 0) return fail(errno);
  if (!S_ISCHR(named.st_mode)) return fail(S_ISDIR(named.st_mode) ? EISDIR : ENOTTY);
  if (int err = RefusedPortDevice(major(named.st_rdev), minor(named.st_rdev))) return fail(err);
  // Never the caller's controlling terminal; non-blocking so that neither
  // the open nor a write can hang on the line.
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail(errno);
  struct stat opened;
  if (fstat(fd.get(), &opened) != 0) return fail(errno);
  if (!S_ISCHR(opened.st_mode) || opened.st_rdev != named.st_rdev) return fail(ENOTTY);  // swapped since
  if (!isatty(fd.get())) return fail(ENOTTY);
  // A terminal a session works in (a shell's terminal window, a login on a
  // serial line, this program's own) is in use, whoever's it is.
  if (int err = SessionHoldsTerminal(fd.get())) return fail(err);
  // The lock keeps out every other open of this program, a privileged one
  // included; exclusive mode keeps out other programs, which the kernel
  // lets a privileged process pass, so a port already held that way is
  // treated as busy here.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  int held = 0;
  if (ioctl(fd.get(), TIOCGEXCL, &held) == 0 && held) return fail(EBUSY);
  if (ioctl(fd.get(), TIOCEXCL) != 0) return fail(errno);
  SerialConnection connection(std::move(fd), /*exclusive=*/true);  // released on every path from here
  if (int err = connection.SaveLineSettings()) return fail(err);
  if (int err = ApplyLineSettings(connection.fd(), baud)) return fail(err);
  if (int err = DropModemLines(connection.fd())) return fail(err);
  return connection;
}

Status WriteSerialPrinter(const SerialConnection& connection, const std::string& port, std::string_view bytes,
                          int write_timeout_ms) {
  // What a failed transfer left queued is dropped, so that closing the port
  // does not wait on the stalled line.
  auto fail = [&port, &connection](const std::string& error) {
    ioctl(connection.fd(), TCFLSH, TCOFLUSH);
    return Status::Error("Impression interrompue sur " + port + " : " + error);
  };
  TransferEnd end = WriteWithinStallLimit(connection.fd(), bytes, write_timeout_ms,
                                          [](int fd, const char* data, size_t size) { return write(fd, data, size); });
  switch (end.kind) {
    case TransferEnd::kDone:
      break;
    case TransferEnd::kNoProgress:
    case TransferEnd::kWroteNothing:
      return fail(kWriteStalledText);
    case TransferEnd::kFailed:
      return fail(OsErrorText(end.error));
  }
  if (int err = DrainOutput(connection.fd(), write_timeout_ms)) return fail(OsErrorText(err));
  return Status::Ok();
}

}  // namespace vendoria::printer
