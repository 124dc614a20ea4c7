// Serial-port enumeration: the ports of the machine for printer discovery,
// each with its name and, for a port of a USB device, the device's
// manufacturer and product texts. Runs over the device set-up view and the
// registry's serial-port map (HARDWARE\DEVICEMAP\SERIALCOMM).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/printer/device_setup.h"
#include "shell/printer/registry_view.h"

namespace vendoria::printer {

// The serial-port map: one REG_SZ value per port, holding its name.
inline constexpr std::string_view kSerialCommPath = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

struct UsbPortTexts {
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
};

struct ComPort {
  std::string port_name;            // the name that opens the port; may be empty
  std::optional<UsbPortTexts> usb;  // present for a port of a USB device
};

// What match_usb_device_id reads from a device id.
struct UsbIdMatch {
  std::string vendor;                    // the four characters after "VID_"
  std::string product;                   // the four characters after "&PID_"/"+PID_"
  std::optional<std::string> interface;  // the two characters after "&MI_"/"+MI_"
};

// Finds "VID_xxxx&PID_xxxx" (or "+PID_"), and "&MI_xx" (or "+MI_") right
// after it, in a device id. Case-sensitive; the digits are taken as they are
// (the caller judges whether they are hexadecimal).
std::optional<UsbIdMatch> match_usb_device_id(std::string_view id);

// A device's registry property `code` as text: nothing when it cannot be
// read into 260 bytes or is not REG_SZ; otherwise the part after its last
// ";" (possibly empty).
std::optional<std::string> device_text_property(const DeviceRecord& device, uint32_t code);

// The ports of the classes "Ports" then "Modem", in set-up order, then the
// names that only the serial-port map under `local_machine` adds. Never
// fails: an empty list also stands for an enumeration that was impossible.
std::vector<ComPort> list_serial_ports(const DeviceSetup& setup, const RegistryKey& local_machine);

}  // namespace vendoria::printer
