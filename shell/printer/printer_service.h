// Receipt printers: discovery, check and raw output.
#pragma once

#include <string>

#include "shell/common/json_text.h"
#include "shell/common/status.h"

namespace vendoria::printer {

Result<JsonText> PrinterList();
Result<JsonText> PrinterCheck(const std::string& address);
Result<JsonText> PrinterWrite(const std::string& address, const std::string& data);

}  // namespace vendoria::printer
