/*
 * Turns the spooler's printer records into usable printer names and a raw job's outcome into a
 * Status. NextPrinterName is a cursor over the records, and CollectPrinterNames drives it to the
 * end. SpoolJobStatus maps each outcome to Ok or to a French message that names the printer.
 */
#include "shell/printer/spooler.h"

#include "shell/common/text.h"

namespace vendoria::printer {

std::optional<std::string> NextPrinterName(const std::vector<SpoolerRecord>& records, size_t* index) {
  while (*index < records.size()) {
    // The index moves past the record before any check, so a skipped record is never seen twice
    // and the loop always ends.
    const SpoolerRecord& record = records[(*index)++];
    if (record.name == nullptr || record.instance != nullptr) continue;
    std::string name = Utf8Lossy(record.name);
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

std::vector<std::string> CollectPrinterNames(const std::vector<SpoolerRecord>& records) {
  std::vector<std::string> names;
  size_t index = 0;
  while (auto name = NextPrinterName(records, &index)) names.push_back(std::move(*name));
  return names;
}

Status SpoolJobStatus(SpoolJobOutcome outcome, const std::string& printer) {
  switch (outcome) {
    case SpoolJobOutcome::kDone:
      return Status::Ok();
    case SpoolJobOutcome::kNoPrinter:
      return Status::Error("L\u2019imprimante \u00ab " + printer + " \u00bb est introuvable.");
    case SpoolJobOutcome::kRefused:
      return Status::Error("L\u2019imprimante \u00ab " + printer + " \u00bb refuse le travail d\u2019impression.");
    case SpoolJobOutcome::kIncomplete:
      // kIncomplete, and any value outside the listed cases, falls through to the message after
      // the switch.
      break;
  }
  return Status::Error("Impression incompl\u00e8te sur \u00ab " + printer + " \u00bb.");
}

}  // namespace vendoria::printer
