// The Bluetooth port map: which serial ports lead to paired Bluetooth
// devices over the serial port profile, and those devices' names. Read from
// the registry's BTHENUM and BTHPORT keys; lives only during one listing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/printer/registry_view.h"

namespace vendoria::printer {

// The paired devices' keys, each named by its address in lower case.
inline constexpr std::string_view kBthDevicesPath =
    "SYSTEM\\CurrentControlSet\\Services\\BTHPORT\\Parameters\\Devices\\";

struct BluetoothPortInfo {
  std::string port_name;                   // the port the device instance is reached by
  std::optional<std::string> device_name;  // the paired device's name
  bool has_device_address = false;         // the instance names a remote device address
};

// The map in registry order: the serial-port-profile service keys under
// "SYSTEM\CurrentControlSet\Enum\BTHENUM" of `local_machine`, and within
// each its instances. Never fails: what cannot be read adds no entry.
std::vector<BluetoothPortInfo> read_bluetooth_port_map(const RegistryKey& local_machine);

}  // namespace vendoria::printer
