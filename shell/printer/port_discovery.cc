/*
 * Builds printer-list entries from serial ports. The Bluetooth port map is read once. Each port
 * from list_serial_ports is then matched first against the map, then against its USB data, and is
 * otherwise shown as a plain port.
 */
#include "shell/printer/port_discovery.h"

#include <algorithm>

#include "shell/common/text.h"
#include "shell/printer/sysfs_port_views.h"

namespace vendoria::printer {

namespace {

std::string Labelled(const std::string& label, const std::string& port) { return label + " (" + port + ")"; }

}  // namespace

std::optional<PrinterEntry> classify_port(const ComPort& port, const std::vector<BluetoothPortInfo>& map) {
  const std::string address = "serial:" + port.port_name;
  auto known = std::find_if(map.begin(), map.end(), [&port](const BluetoothPortInfo& info) {
    return EqualsIgnoringAsciiCase(info.port_name, port.port_name);
  });
  if (known != map.end()) {
    // The map knows the port but names no remote device, so the port is left out of the list.
    if (!known->has_device_address) return std::nullopt;
    // Example: an unnamed paired device on COM5 becomes "Imprimante Bluetooth (COM5)".
    return PrinterEntry{Labelled(known->device_name.value_or("Imprimante Bluetooth"), port.port_name), address,
                        "bluetooth"};
  }
  if (port.usb) {
    // The product text wins. The manufacturer is used only when there is no product, and "USB"
    // when neither is known.
    const std::optional<std::string>& text = port.usb->product ? port.usb->product : port.usb->manufacturer;
    return PrinterEntry{Labelled(text.value_or("USB"), port.port_name), address, "usb"};
  }
  return PrinterEntry{"Port " + port.port_name, address, "serial"};
}

std::vector<PrinterEntry> ListPortEntries(const DeviceSetup& setup, const RegistryKey& local_machine) {
  std::vector<BluetoothPortInfo> map = read_bluetooth_port_map(local_machine);
  std::vector<PrinterEntry> entries;
  for (const ComPort& port : list_serial_ports(setup, local_machine)) {
    if (std::optional<PrinterEntry> entry = classify_port(port, map)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<PrinterEntry> ListPortEntries() {
  SysfsPortViews views = ReadSysfsPortViews(SysfsPortPaths{});
  return ListPortEntries(views.devices, *views.registry.Root());
}

}  // namespace vendoria::printer
