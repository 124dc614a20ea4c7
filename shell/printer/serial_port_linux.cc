// Serial ports on Linux: termios through the kernel's termios2 interface,
// which takes any baud rate as a number.
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "shell/common/fd_io.h"
#include "shell/common/text.h"
#include "shell/printer/serial_port.h"
#include "shell/printer/transport_errors.h"

namespace vendoria::printer {
namespace {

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

}  // namespace

std::string SerialDevicePath(std::string_view port) {
  if (!port.empty() && port.front() == '/') return std::string(port);
  return "/dev/" + std::string(port);
}

Result<SerialConnection> OpenSerialPrinter(const std::string& port, uint32_t baud) {
  auto fail = [&port](int err) {
    return Result<SerialConnection>::Error("Le port " + port + " ne r\u00e9pond pas (" + OsErrorDescription(err) +
                                           "). V\u00e9rifiez que l\u2019imprimante est allum\u00e9e et associ\u00e9e.");
  };
  std::string path = SerialDevicePath(port);
  // Non-blocking so that neither the open nor a write can hang on the line.
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail(errno);
  if (!isatty(fd.get())) return fail(ENOTTY);
  // TIOCEXCL keeps other opens out, except those of a privileged process;
  // the lock also keeps out every other open of this program.
  if (ioctl(fd.get(), TIOCEXCL) != 0) return fail(errno);
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  if (int err = ApplyLineSettings(fd.get(), baud)) return fail(err);
  if (int err = DropModemLines(fd.get())) return fail(err);
  return SerialConnection(std::move(fd));
}

Status WriteSerialPrinter(const SerialConnection& connection, const std::string& port, std::string_view bytes,
                          int write_timeout_ms) {
  auto fail = [&port](const std::string& error) {
    return Status::Error("Impression interrompue sur " + port + " : " + error);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    int ready = WaitForFd(connection.fd(), POLLOUT, write_timeout_ms);
    if (ready < 0) return fail(OsErrorText(errno));
    if (ready == 0) return fail(kWriteStalledText);
    ssize_t n = write(connection.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;  // woken but not taken: wait again
      return fail(OsErrorText(errno));
    }
    if (n == 0) return fail(kWriteStalledText);
    done += static_cast<size_t>(n);
  }
  // tcdrain: wait until the port has sent every byte.
  if (ioctl(connection.fd(), TCSBRK, 1) != 0) return fail(OsErrorText(errno));
  return Status::Ok();
}

}  // namespace vendoria::printer
