// The serial and Bluetooth-serial entries of printer_list, in port order.
#pragma once

#include <optional>
#include <vector>

#include "shell/printer/bluetooth_map.h"
#include "shell/printer/device_setup.h"
#include "shell/printer/printer_entry.h"
#include "shell/printer/registry_view.h"
#include "shell/printer/serial_ports.h"

namespace vendoria::printer {

// Enumerates this machine's serial ports, classifies each against the
// Bluetooth port map, and returns the entries (ports left out as the rules
// say). Never fails: a step that fails only shortens the list.
std::vector<PrinterEntry> ListPortEntries();

// The same over given views: the device set-up data and the registry root
// (HKEY_LOCAL_MACHINE) that holds the Bluetooth keys and the serial-port map.
std::vector<PrinterEntry> ListPortEntries(const DeviceSetup& setup, const RegistryKey& local_machine);

// The entry for one port: a Bluetooth device's port by the map (the first
// entry whose port name equals the port's, ASCII letter case ignored), else
// a USB port by its product or manufacturer text, else a plain port.
// Nothing when the map holds the port without a device address.
std::optional<PrinterEntry> classify_port(const ComPort& port, const std::vector<BluetoothPortInfo>& map);

}  // namespace vendoria::printer
