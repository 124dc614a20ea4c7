// The machine's own printers: CUPS, the system resolver and the ports found
// by port discovery.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "shell/printer/port_discovery.h"
#include "shell/printer/printer_env.h"
#include "shell/printer/spooler_cups.h"

namespace vendoria::printer {
namespace {

// Frees the resolver's list on every return path of LookUpHost, including the early return on
// failure.
struct AddrInfoHolder {
  addrinfo* list = nullptr;
  ~AddrInfoHolder() {
    if (list) freeaddrinfo(list);
  }
};

// Forwards spooler work to CUPS and port listing to port discovery; only host lookup is done here.
class SystemEnv : public PrinterEnv {
 public:
  std::vector<std::string> ListSystemPrinters() override { return CupsListPrinters(); }

  SpoolJobOutcome WriteRawJob(const std::string& printer, std::string_view bytes) override {
    return CupsWriteRawJob(printer, bytes);
  }

  std::optional<std::vector<IpAddress>> LookUpHost(const std::string& host) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // SOCK_STREAM keeps one entry per address instead of one per socket type.
    hints.ai_socktype = SOCK_STREAM;
    AddrInfoHolder holder;
    // Any resolver failure gives nullopt. A host that resolves only to other families gives an
    // empty list instead.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &holder.list) != 0) return std::nullopt;
    std::vector<IpAddress> addresses;
    for (addrinfo* ai = holder.list; ai != nullptr; ai = ai->ai_next) {
      IpAddress address;
      if (ai->ai_family == AF_INET) {
        // IPv4 fills the first four bytes and leaves v6 false.
        std::memcpy(address.bytes.data(), &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
      } else if (ai->ai_family == AF_INET6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(ai->ai_addr);
        address.v6 = true;
        std::memcpy(address.bytes.data(), &sin6->sin6_addr, 16);
        // The scope id is kept so that a link-local IPv6 address can be reached through the right
        // interface.
        address.scope_id = sin6->sin6_scope_id;
      } else {
        // Families other than IPv4 and IPv6 are skipped.
        continue;
      }
      addresses.push_back(address);
    }
    return addresses;
  }

  std::vector<PrinterEntry> ListPortEntries() override { return printer::ListPortEntries(); }
};

}  // namespace

PrinterEnv& SystemPrinterEnv() {
  // Built on the first call; every later call returns the same object.
  static SystemEnv* env = new SystemEnv();  // never destroyed: worker threads may outlive main
  return *env;
}

}  // namespace vendoria::printer
