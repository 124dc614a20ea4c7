// One printer or port that printer_list offers.
#pragma once

#include <string>

namespace vendoria::printer {

struct PrinterEntry {
  std::string name;     // shown to the user
  std::string address;  // "system:…" or "serial:…"
  std::string kind;     // "system", "bluetooth", "usb" or "serial"
};

}  // namespace vendoria::printer
