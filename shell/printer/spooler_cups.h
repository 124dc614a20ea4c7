// The CUPS scheduler as the system's spooler.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/printer/printer_env.h"

namespace vendoria::printer {

// The scheduler's queues in its own order; empty when it cannot be reached.
std::vector<std::string> CupsListPrinters();

// One raw job titled kJobTitle holding `bytes` unchanged, on its own
// connection to the scheduler.
SpoolJobOutcome CupsWriteRawJob(const std::string& printer, std::string_view bytes);

}  // namespace vendoria::printer
