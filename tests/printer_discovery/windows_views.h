// Test helpers: Windows-shaped device records and registry keys, and the
// entries port discovery makes of them.
#pragma once

#include <string>
#include <vector>

#include "shell/printer/device_setup.h"
#include "shell/printer/printer_entry.h"
#include "shell/printer/registry_view.h"

namespace vendoria::printer::testing {

inline const std::u16string kBthEnum = u"SYSTEM\\CurrentControlSet\\Enum\\BTHENUM\\";
inline const std::u16string kBthDevices = u"SYSTEM\\CurrentControlSet\\Services\\BTHPORT\\Parameters\\Devices\\";
inline const std::u16string kSerialComm = u"HARDWARE\\DEVICEMAP\\SERIALCOMM";
inline const std::u16string kSppService = u"{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002";

// A REG_SZ value from UTF-16 text, with its NUL.
inline RegistryValue Sz(std::u16string_view text) { return RegSzValue(text); }

// A working port device: status fine, the given PortName and instance id.
inline DeviceRecord Port(std::u16string_view name, std::u16string_view id = u"ACPI\\PNP0501\\1") {
  DeviceRecord d;
  d.port_name = Sz(name);
  d.instance_id = std::u16string(id);
  return d;
}

// A device set-up view with one "Ports" class holding `ports`, and an empty
// "Modem" class.
inline MemoryDeviceSetup PortsView(std::vector<DeviceRecord> ports) {
  MemoryDeviceSetup setup;
  setup.classes[u"Ports"].guids = {std::string(kPortsClassGuid)};
  setup.classes[u"Modem"].guids = {std::string(kModemClassGuid)};
  setup.devices[std::string(kPortsClassGuid)] = std::move(ports);
  return setup;
}

// A paired Bluetooth device reached by `port` over the serial port profile.
inline void AddBluetoothInstance(MemoryRegistry* registry, std::u16string_view instance, std::u16string_view port,
                                 std::u16string_view service = kSppService) {
  registry->Key(kBthEnum + std::u16string(service) + u"\\" + std::u16string(instance) + u"\\Device Parameters")
      .SetString(u"PortName", port);
}

inline void AddBluetoothName(MemoryRegistry* registry, std::u16string_view address, std::string name_bytes) {
  registry->Key(kBthDevices + std::u16string(address)).Set(u"Name", RegistryValue{kRegBinary, std::move(name_bytes)});
}

// Each entry as "kind|name|address", for compact expectations.
inline std::vector<std::string> Shown(const std::vector<PrinterEntry>& entries) {
  std::vector<std::string> out;
  for (const PrinterEntry& e : entries) out.push_back(e.kind + "|" + e.name + "|" + e.address);
  return out;
}

}  // namespace vendoria::printer::testing
