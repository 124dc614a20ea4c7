// The spooler side of the printer commands: walking the spooler's printer
// records, and the texts of a raw job that did not go through.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "shell/common/status.h"
#include "shell/printer/printer_env.h"

namespace vendoria::printer {

// The title of every raw job.
inline constexpr char kJobTitle[] = "Bramwick Vendoria";

// One printer record as the spooler returned it; either text may be null.
// A record with an instance names a saved option set of a printer that has
// a record of its own.
struct SpoolerRecord {
  const char* name = nullptr;
  const char* instance = nullptr;
};

// From `*index` on, the next record with a usable name, as UTF-8; `*index`
// then stands after that record. Records without a name, with an empty one
// or with an instance are passed over. nullopt at the end.
std::optional<std::string> NextPrinterName(const std::vector<SpoolerRecord>& records, size_t* index);

// Every usable name of `records`, in order.
std::vector<std::string> CollectPrinterNames(const std::vector<SpoolerRecord>& records);

// Ok for a complete job, else the message that names `printer`.
Status SpoolJobStatus(SpoolJobOutcome outcome, const std::string& printer);

}  // namespace vendoria::printer
