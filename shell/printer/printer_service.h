// Receipt printers: discovery, check and raw output.
#pragma once

#include <string>

#include "shell/common/json_text.h"
#include "shell/common/status.h"
#include "shell/printer/printer_env.h"

namespace vendoria::printer {

// printer_list: the spooler's printers, then the port entries, as a JSON
// array of {name, address, kind}. Never fails.
Result<JsonText> PrinterList();
// printer_check: null when the printer answers; nothing is sent to it.
Result<JsonText> PrinterCheck(const std::string& address);
// printer_write: null once every byte of the Base64 ticket `data` is handed
// over to the printer.
Result<JsonText> PrinterWrite(const std::string& address, const std::string& data);

// The same commands on another machine seam.
Result<JsonText> PrinterListWith(PrinterEnv& env);
Result<JsonText> PrinterCheckWith(PrinterEnv& env, const std::string& address);
Result<JsonText> PrinterWriteWith(PrinterEnv& env, const std::string& address, const std::string& data);

}  // namespace vendoria::printer
