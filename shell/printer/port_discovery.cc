#include "shell/printer/port_discovery.h"

namespace vendoria::printer {

std::vector<PrinterEntry> ListPortEntries() { return {}; }

}  // namespace vendoria::printer
