// Serial receipt printers: a port opened for exclusive use with raw 8N1 line
// settings, no flow control, DTR and RTS off, and bounded writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shell/common/status.h"
#include "shell/common/unique_fd.h"

namespace vendoria::printer {

// The line settings a port had before this program changed them.
struct SavedLineSettings;

// An open port held for exclusive use. Destroying it gives the port back on
// every path: the line settings it had when opened are put back (the port
// may be a terminal that someone goes on using), exclusive mode is cleared
// (it belongs to the terminal, not to this descriptor, and would otherwise
// keep every other program out for as long as the terminal lives), then the
// port is closed.
class SerialConnection {
 public:
  // `exclusive`: this connection set the terminal's exclusive mode.
  SerialConnection(UniqueFd fd, bool exclusive);
  SerialConnection(SerialConnection&& other) noexcept;
  SerialConnection& operator=(SerialConnection&& other) noexcept;
  ~SerialConnection();

  int fd() const { return fd_.get(); }

  // Remembers the port's present line settings, to be put back on release;
  // the error number when they cannot be read.
  int SaveLineSettings();

 private:
  void Release();

  UniqueFd fd_;
  bool exclusive_ = false;
  std::unique_ptr<SavedLineSettings> saved_;
};

// Whether the character device `major`:`minor` may serve as a printer port:
// 0, or the error number that refuses it before it is opened. Refused with
// EACCES: the terminals of whoever runs the program (the controlling
// terminal /dev/tty, the system console, the virtual consoles /dev/tty0 to
// /dev/tty63), and the pseudo-terminal multiplexer (/dev/ptmx and every
// devpts instance's ptmx), which makes a new terminal for whoever opens it,
// and the older pseudo-terminals' masters (/dev/pty*), whose bytes are typed
// into the terminal's session; with ENOTTY, the consoles' screen memory
// (/dev/vcs*), which is no terminal.
int RefusedPortDevice(unsigned major, unsigned minor);

// The device path that opens `port`: a text beginning with "/" as it is,
// any other text under /dev/.
std::string SerialDevicePath(std::string_view port);

// Opens `port` at `baud`, or fails with "Le port … ne répond pas (…). …".
// A path that does not name a character device, or names one that
// RefusedPortDevice refuses, is refused before anything is opened; a
// character device that is no terminal is closed again at once. A terminal
// that is some session's controlling terminal (this program's or any
// other's) is busy, as is a port that another holder keeps for exclusive
// use, for a privileged caller too. A pseudo-terminal that no session
// holds, as a virtual serial bridge makes one, is a port like any other.
Result<SerialConnection> OpenSerialPrinter(const std::string& port, uint32_t baud);

inline constexpr int kSerialWriteTimeoutMs = 10000;

// Writes every byte, then waits until the port has sent them. A port that
// takes no byte for `write_timeout_ms` ends the transfer. Fails with
// "Impression interrompue sur … : …", carrying "failed to write whole
// buffer" when the port stopped taking bytes, or the system's time-out
// error when what it took was never sent.
Status WriteSerialPrinter(const SerialConnection& connection, const std::string& port, std::string_view bytes,
                          int write_timeout_ms = kSerialWriteTimeoutMs);

}  // namespace vendoria::printer
