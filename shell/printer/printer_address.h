// Printer addresses: the one text by which the page names a receipt printer,
// "system:NAME", "serial:PORT[@BAUD]" or "tcp:HOST[:PORT]". Parsing checks
// syntax only; it opens and resolves nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/common/status.h"

namespace vendoria::printer {

// A printer of the system's spooler, by its name (never empty).
struct SystemTarget {
  std::string name;
};

// What an address without "@BAUD" or ":PORT" gets.
inline constexpr uint32_t kDefaultBaud = 9600;
inline constexpr uint16_t kDefaultTcpPort = 9100;

// A serial port as written in the address (possibly empty), and its baud rate.
struct SerialTarget {
  std::string port;
  uint32_t baud = kDefaultBaud;
};

// A network printer: host without enclosing brackets (never empty), TCP port.
struct TcpTarget {
  std::string host;
  uint16_t port = kDefaultTcpPort;
};

using PrinterTarget = std::variant<SystemTarget, SerialTarget, TcpTarget>;

// Parses `address`, or fails with the French message the command answers.
Result<PrinterTarget> ParsePrinterAddress(std::string_view address);

// Removes every "[" and "]" at both ends of `host`; inner ones stay.
std::string_view TrimBrackets(std::string_view host);

// An optional single "+", then one or more ASCII digits and nothing else, with
// a value of at most `max`. nullopt otherwise.
std::optional<uint64_t> ParseUnsignedNumber(std::string_view text, uint64_t max);

}  // namespace vendoria::printer
