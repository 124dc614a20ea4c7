// The serial and Bluetooth-serial entries of printer_list, in port order.
#pragma once

#include <vector>

#include "shell/printer/printer_entry.h"

namespace vendoria::printer {

// Enumerates this machine's serial ports, classifies each against the
// Bluetooth port map, and returns the entries (ports left out as the rules
// say). Never fails: a step that fails only shortens the list.
std::vector<PrinterEntry> ListPortEntries();

}  // namespace vendoria::printer
