#include "shell/printer/printer_service.h"

namespace vendoria::printer {
namespace {
Result<JsonText> NotYet() { return Result<JsonText>::Error("Imprimante indisponible."); }
}  // namespace

Result<JsonText> PrinterList() { return NotYet(); }
Result<JsonText> PrinterCheck(const std::string&) { return NotYet(); }
Result<JsonText> PrinterWrite(const std::string&, const std::string&) { return NotYet(); }

}  // namespace vendoria::printer
