// An in-memory machine for the printer commands: a spooler list, a record
// of the raw jobs, canned host lookups and port entries.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "shell/printer/printer_env.h"

namespace vendoria::printer::testing {

struct RecordedJob {
  std::string printer;
  std::string bytes;
};

class FakePrinterEnv : public PrinterEnv {
 public:
  std::vector<std::string> printers;
  std::vector<PrinterEntry> ports;
  SpoolJobOutcome job_outcome = SpoolJobOutcome::kDone;
  std::map<std::string, std::vector<IpAddress>> hosts;  // a host missing here fails its lookup
  std::vector<RecordedJob> jobs;
  std::vector<std::string> lookups;

  std::vector<std::string> ListSystemPrinters() override { return printers; }
  SpoolJobOutcome WriteRawJob(const std::string& printer, std::string_view bytes) override {
    jobs.push_back({printer, std::string(bytes)});
    return job_outcome;
  }
  std::optional<std::vector<IpAddress>> LookUpHost(const std::string& host) override {
    lookups.push_back(host);
    auto it = hosts.find(host);
    if (it == hosts.end()) return std::nullopt;
    return it->second;
  }
  std::vector<PrinterEntry> ListPortEntries() override { return ports; }
};

inline IpAddress Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IpAddress address;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

}  // namespace vendoria::printer::testing
