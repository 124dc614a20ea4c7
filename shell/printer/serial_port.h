// Serial receipt printers: a port opened for exclusive use with raw 8N1 line
// settings, no flow control, DTR and RTS off, and bounded writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/common/status.h"
#include "shell/printer/unique_fd.h"

namespace vendoria::printer {

// An open port; closing it releases the port.
class SerialConnection {
 public:
  explicit SerialConnection(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// The device path that opens `port`: a text beginning with "/" as it is,
// any other text under /dev/.
std::string SerialDevicePath(std::string_view port);

// Opens `port` at `baud`, or fails with "Le port … ne répond pas (…). …".
// A path that is no terminal device is refused, so that nothing can be
// written into an ordinary file.
Result<SerialConnection> OpenSerialPrinter(const std::string& port, uint32_t baud);

inline constexpr int kSerialWriteTimeoutMs = 10000;

// Writes every byte, each write call bounded to `write_timeout_ms`, then
// waits until the port has sent them. Fails with "Impression interrompue
// sur … : …", with "failed to write whole buffer" when a call moved nothing.
Status WriteSerialPrinter(const SerialConnection& connection, const std::string& port, std::string_view bytes,
                          int write_timeout_ms = kSerialWriteTimeoutMs);

}  // namespace vendoria::printer
