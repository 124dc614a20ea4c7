// The seam between the printer commands and the machine: the spooler, the
// host-name lookup and the port discovery. The serial and TCP transports are
// plain system calls in serial_port_linux.cc, tcp_printer_linux.cc and
// bounded_write_linux.cc.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/printer/printer_entry.h"

namespace vendoria::printer {

// How far one raw spooler job got.
enum class SpoolJobOutcome {
  kDone,        // every byte handed over and the job closed
  kNoPrinter,   // the spooler does not know the printer
  kRefused,     // the printer would not take a job
  kIncomplete,  // the job was made but its data did not all get through
};

// One address that a host name resolved to.
struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // the first 4 for IPv4, network order
  uint32_t scope_id = 0;            // IPv6 only
};

class PrinterEnv {
 public:
  virtual ~PrinterEnv() = default;

  // The spooler's printer names in its own order; empty when it cannot be
  // asked.
  virtual std::vector<std::string> ListSystemPrinters() = 0;

  // Sends `bytes` unchanged as one raw job titled "Bramwick Vendoria".
  virtual SpoolJobOutcome WriteRawJob(const std::string& printer, std::string_view bytes) = 0;

  // Every address of `host` in the order the resolver gives them; nullopt
  // when the lookup fails.
  virtual std::optional<std::vector<IpAddress>> LookUpHost(const std::string& host) = 0;

  // The serial and Bluetooth-serial entries of printer_list.
  virtual std::vector<PrinterEntry> ListPortEntries() = 0;
};

// The machine's own spooler, resolver and ports. Lives for the process.
PrinterEnv& SystemPrinterEnv();

}  // namespace vendoria::printer
