/*
 * Carries out printer_list, printer_check and printer_write over a PrinterEnv. Addresses are
 * parsed into targets. Reach then either only proves the printer reachable or, given a ticket,
 * sends it through the spooler, a serial port or a TCP socket. Failures become the command's error
 * text; success answers JSON null.
 */
#include "shell/printer/printer_service.h"

#include <algorithm>
#include <type_traits>

#include "shell/common/text.h"
#include "shell/printer/printer_address.h"
#include "shell/printer/serial_port.h"
#include "shell/printer/spooler.h"
#include "shell/printer/tcp_printer.h"

namespace vendoria::printer {
namespace {

Result<JsonText> Answer(const Status& status) {
  if (!status.ok()) return Result<JsonText>::Error(status.message());
  return kJsonNull;
}

// Reaches the printer of `target`; with `ticket`, hands it every byte.
Status Reach(PrinterEnv& env, const PrinterTarget& target, const std::string* ticket) {
  // One branch per variant alternative. A check on a serial or TCP target still opens the port or
  // connects, then sends nothing.
  return std::visit(
      [&](const auto& t) -> Status {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, SystemTarget>) {
          if (ticket) return SpoolJobStatus(env.WriteRawJob(t.name, *ticket), t.name);
          std::vector<std::string> names = env.ListSystemPrinters();
          // The name must equal a spooler name exactly, letter case included.
          if (std::find(names.begin(), names.end(), t.name) != names.end()) return Status::Ok();
          return Status::Error("L\u2019imprimante \u00ab " + t.name + " \u00bb n\u2019est plus install\u00e9e.");
        } else if constexpr (std::is_same_v<T, SerialTarget>) {
          auto port = OpenSerialPrinter(t.port, t.baud);
          if (!port.ok()) return port.status();
          return ticket ? WriteSerialPrinter(port.value(), t.port, *ticket) : Status::Ok();
        } else {
          auto socket = ConnectTcpPrinter(env, t.host, t.port);
          if (!socket.ok()) return socket.status();
          return ticket ? WriteTcpPrinter(socket.value(), t.host, *ticket) : Status::Ok();
        }
      },
      target);
}

// The array printer_list answers, keys in the order name, address, kind.
std::string PrinterEntriesJson(const std::vector<PrinterEntry>& entries) {
  std::string out = "[";
  for (const PrinterEntry& e : entries) {
    // A comma precedes each object after the first, since out holds only "[" until then.
    if (out.size() > 1) out += ',';
    out += "{\"name\":";
    AppendJsonString(&out, e.name);
    out += ",\"address\":";
    AppendJsonString(&out, e.address);
    out += ",\"kind\":";
    AppendJsonString(&out, e.kind);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace

Result<JsonText> PrinterListWith(PrinterEnv& env) {
  std::vector<PrinterEntry> entries;
  for (std::string& name : env.ListSystemPrinters()) {
    // Spooler printers come first, each addressed as "system:" plus its name, followed by the port
    // entries in discovery order.
    entries.push_back({name, "system:" + name, "system"});
  }
  for (PrinterEntry& entry : env.ListPortEntries()) entries.push_back(std::move(entry));
  return PrinterEntriesJson(entries);
}

Result<JsonText> PrinterCheckWith(PrinterEnv& env, const std::string& address) {
  auto target = ParsePrinterAddress(address);
  if (!target.ok()) return Result<JsonText>::Error(target.error());
  return Answer(Reach(env, target.value(), nullptr));
}

Result<JsonText> PrinterWriteWith(PrinterEnv& env, const std::string& address, const std::string& data) {
  // The ticket is judged before the address.
  std::optional<std::string> ticket = Base64DecodeStrict(data);
  if (!ticket) return Result<JsonText>::Error("Ticket illisible.");
  auto target = ParsePrinterAddress(address);
  if (!target.ok()) return Result<JsonText>::Error(target.error());
  // The decoded ticket lives until Reach returns, so the pointer stays valid for the whole write.
  return Answer(Reach(env, target.value(), &*ticket));
}

// The plain commands run against the process-wide machine seam.
Result<JsonText> PrinterList() { return PrinterListWith(SystemPrinterEnv()); }
Result<JsonText> PrinterCheck(const std::string& address) { return PrinterCheckWith(SystemPrinterEnv(), address); }
Result<JsonText> PrinterWrite(const std::string& address, const std::string& data) {
  return PrinterWriteWith(SystemPrinterEnv(), address, data);
}

}  // namespace vendoria::printer
