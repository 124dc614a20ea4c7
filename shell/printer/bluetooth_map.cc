#include "shell/printer/bluetooth_map.h"

#include <algorithm>

#include "shell/common/text.h"

namespace vendoria::printer {

namespace {

constexpr std::string_view kBthEnumPath = "SYSTEM\\CurrentControlSet\\Enum\\BTHENUM";
// The serial port profile's service class, as service key names begin.
constexpr std::string_view kSerialPortProfile = "{00001101-0000-1000-8000-00805f9b34fb}";

// The remote address an instance name carries: the last "&" part up to its
// first "_"; twelve hexadecimal digits, not all "0", or nothing.
std::optional<std::string> DeviceAddress(std::string_view instance) {
  size_t amp = instance.rfind('&');
  std::string_view part = amp == std::string_view::npos ? instance : instance.substr(amp + 1);
  part = part.substr(0, part.find('_'));
  bool hex = std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (part.size() != 12 || !hex || part.find_first_not_of('0') == std::string_view::npos) return std::nullopt;
  return std::string(part);
}

// The paired device's stored name: the "Name" bytes up to the first zero
// byte, as UTF-8 (invalid sequences replaced), white space trimmed.
std::optional<std::string> DeviceName(const RegistryKey& local_machine, const std::string& address) {
  std::unique_ptr<RegistryKey> key = open_registry_key(local_machine, std::string(kBthDevicesPath) + AsciiLower(address));
  if (!key) return std::nullopt;
  std::optional<std::string> bytes = registry_value_bytes(*key, "Name");
  if (!bytes) return std::nullopt;
  std::string text = Utf8Lossy(std::string_view(*bytes).substr(0, bytes->find('\0')));
  std::string_view trimmed = TrimUnicodeWhitespace(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The port name stored as UTF-16LE bytes, up to the first zero unit.
std::string PortNameText(std::string_view bytes) {
  std::u16string units = Utf16FromLeBytes(bytes);
  return Utf16ToUtf8(std::u16string_view(units).substr(0, units.find(u'\0')));
}

}  // namespace

std::vector<BluetoothPortInfo> read_bluetooth_port_map(const RegistryKey& local_machine) {
  std::vector<BluetoothPortInfo> map;
  std::unique_ptr<RegistryKey> bthenum = open_registry_key(local_machine, kBthEnumPath);
  if (!bthenum) return map;
  for (const std::string& service_name : registry_subkeys(*bthenum)) {
    // ASCII lower-casing is as good as full Unicode lower-casing here: no
    // other character lower-cases to anything that can stand in the id.
    if (!AsciiLower(service_name).starts_with(kSerialPortProfile)) continue;
    std::unique_ptr<RegistryKey> service = open_registry_key(*bthenum, service_name);
    if (!service) continue;
    for (const std::string& instance : registry_subkeys(*service)) {
      std::unique_ptr<RegistryKey> params = open_registry_key(*service, instance + "\\Device Parameters");
      if (!params) continue;
      std::optional<std::string> bytes = registry_value_bytes(*params, "PortName");
      if (!bytes) continue;
      BluetoothPortInfo info;
      info.port_name = PortNameText(*bytes);
      if (info.port_name.empty()) continue;
      std::optional<std::string> address = DeviceAddress(instance);
      info.has_device_address = address.has_value();
      if (address) info.device_name = DeviceName(local_machine, *address);
      map.push_back(std::move(info));
    }
  }
  return map;
}

}  // namespace vendoria::printer
