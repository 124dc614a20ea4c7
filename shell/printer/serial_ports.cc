/*
 * Lists serial ports the way a device-setup enumeration does, then completes the list from the
 * registry's serial-port map. list_serial_ports collects the class GUIDs of Ports and Modem and
 * walks each GUID's present devices. It skips devices with a problem code and names beginning with
 * LPT. A port is marked USB when its device id, or for one interface its parent's id, carries
 * vendor and product ids. Each read is checked against the fixed buffer size of the system call it
 * stands for. Map names the device pass missed are appended last.
 */
#include "shell/printer/serial_ports.h"

#include <algorithm>

#include "shell/common/text.h"

namespace vendoria::printer {

namespace {

// Fixed buffers of the system calls, in bytes or UTF-16 units (NUL
// included in the unit counts).
constexpr size_t kPortNameBytes = 520;
constexpr size_t kPropertyBufferBytes = 520;
// A property is refused above 260 bytes even though its text is read into a 520-byte buffer.
constexpr size_t kPropertyDeclaredBytes = 260;
constexpr size_t kInstanceIdUnits = 199;
constexpr size_t kParentIdUnits = 259;
constexpr size_t kMapValueNameUnits = 260;
constexpr size_t kMapDataBytes = 520;

// The text of a zero-filled buffer of `size` bytes into which `data` was
// read: all its units as UTF-8, trailing NULs removed.
std::string BufferText(std::string_view data, size_t size) {
  // Data longer than size is cut at size. For example, data 41 00 42 00 in a 520-byte buffer
  // becomes 260 units, the last 258 of them zero, and comes out as "AB".
  std::string buffer(size, '\0');
  std::copy_n(data.begin(), std::min(data.size(), size), buffer.begin());
  return std::string(StripTrailingNuls(Utf16ToUtf8(Utf16FromLeBytes(buffer))));
}

std::string UnitsText(std::u16string_view units) {
  return std::string(StripTrailingNuls(Utf16ToUtf8(units)));
}

// Byte offset `n` characters after `pos` in UTF-8 text; npos when fewer
// characters remain.
size_t SkipChars(std::string_view s, size_t pos, size_t n) {
  while (n > 0) {
    if (pos >= s.size()) return std::string_view::npos;
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
    --n;
  }
  return pos;
}

bool IsHexDigits(std::string_view s, size_t count) {
  // The length must match exactly, so "123" or "12G4" fails a four-digit check.
  return s.size() == count && std::all_of(s.begin(), s.end(), IsAsciiHexDigit);
}

std::string PortName(const DeviceRecord& device) {
  const std::optional<RegistryValue>& value = device.port_name;
  // A rejected value gives an empty name, which does not start with "LPT", so list_serial_ports
  // still lists that device.
  if (!value || value->data.size() > kPortNameBytes || value->type != kRegSz || value->data.size() % 2 != 0) {
    return std::string();
  }
  return BufferText(value->data, kPortNameBytes);
}

std::optional<std::string> DeviceId(const DeviceRecord& device) {
  // The +1 is the NUL: a 198-unit instance id fits the 199-unit buffer, while a 199-unit one falls
  // back to the hardware id property.
  if (device.instance_id && device.instance_id->size() + 1 <= kInstanceIdUnits) {
    return UnitsText(*device.instance_id);
  }
  return device_text_property(device, kSpdrpHardwareId);
}

std::optional<std::string> ParentId(const DeviceRecord& device) {
  if (device.parent_id && device.parent_id->size() + 1 <= kParentIdUnits) return UnitsText(*device.parent_id);
  return std::nullopt;
}

// The USB test: true when the device id (or, for one interface of a
// composite device, its parent's id) names a USB vendor and product.
bool IsUsbPort(const std::optional<std::string>& id, const std::optional<std::string>& parent_id) {
  if (!id) return false;
  std::optional<UsbIdMatch> match = match_usb_device_id(*id);
  if (!match) return false;
  // For "USB\VID_1234&PID_ABCD&MI_01" the device is one interface, so vendor and product come from
  // the parent id instead, and with no parent id the port is not USB.
  if (match->interface && IsHexDigits(*match->interface, 2)) {
    match = parent_id ? match_usb_device_id(*parent_id) : std::nullopt;
    if (!match) return false;
  }
  // match_usb_device_id only counts characters; the hex test happens here.
  return IsHexDigits(match->vendor, 4) && IsHexDigits(match->product, 4);
}

// The GUIDs of one class; false when a lookup fails.
bool ClassGuids(const DeviceSetup& setup, std::u16string_view class_name, std::vector<std::string>* guids) {
  // Asks first with room for one GUID. When the call reports 3, it asks again with room 3. The
  // resize keeps the smallest of reported, room and what came back, so a class that grew between
  // the calls adds nothing beyond room.
  size_t room = 1;
  size_t reported = 0;
  if (!setup.ClassGuidsFromName(class_name, room, guids, &reported)) return false;
  if (reported > room) {
    room = reported;
    if (!setup.ClassGuidsFromName(class_name, room, guids, &reported)) return false;
  }
  guids->resize(std::min({reported, room, guids->size()}));
  return true;
}

// The distinct port names of the serial-port map, in its order; nothing
// when the map cannot be read.
std::vector<std::string> SerialMapNames(const RegistryKey& local_machine) {
  std::vector<std::string> names;
  std::unique_ptr<RegistryKey> key = open_registry_key(local_machine, kSerialCommPath);
  if (!key) return names;
  std::optional<uint32_t> count = key->ValueCount();
  if (!count) return names;
  // The count is read once, before the loop.
  for (uint32_t index = 0; index < *count; ++index) {
    std::optional<NamedRegistryValue> value = key->ValueAt(index);
    // A break, not a continue: the first unreadable or oversized value ends the map, and the names
    // after it are dropped.
    if (!value || value->name.size() + 1 > kMapValueNameUnits || value->value.data.size() > kMapDataBytes) break;
    if (value->value.type != kRegSz || value->value.data.size() % 2 != 0) break;
    std::string name = UnitsText(Utf16FromLeBytes(value->value.data));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

std::optional<UsbIdMatch> match_usb_device_id(std::string_view id) {
  size_t vid = id.find("VID_");
  if (vid == std::string_view::npos) return std::nullopt;
  size_t vendor_begin = vid + 4;
  size_t vendor_end = SkipChars(id, vendor_begin, 4);
  if (vendor_end == std::string_view::npos) return std::nullopt;
  std::string_view joint = id.substr(vendor_end, 5);
  // In "USB\VID_1234&PID_ABCD" the four characters after "VID_" give vendor "1234", then "&PID_"
  // or "+PID_" must follow directly.
  if (joint != "&PID_" && joint != "+PID_") return std::nullopt;
  size_t product_begin = vendor_end + 5;
  size_t product_end = SkipChars(id, product_begin, 4);
  if (product_end == std::string_view::npos) return std::nullopt;

  UsbIdMatch match;
  match.vendor = std::string(id.substr(vendor_begin, vendor_end - vendor_begin));
  match.product = std::string(id.substr(product_begin, product_end - product_begin));
  std::string_view mi = id.substr(product_end, 4);
  // Counting six characters requires "&MI_" plus two more, so an id ending in "&MI_0" gets no
  // interface.
  if (SkipChars(id, product_end, 6) != std::string_view::npos && (mi == "&MI_" || mi == "+MI_")) {
    size_t digits_begin = product_end + 4;
    match.interface = std::string(id.substr(digits_begin, SkipChars(id, digits_begin, 2) - digits_begin));
  }
  return match;
}

std::optional<std::string> device_text_property(const DeviceRecord& device, uint32_t code) {
  auto it = device.properties.find(code);
  if (it == device.properties.end()) return std::nullopt;
  const RegistryValue& value = it->second;
  if (value.data.size() > kPropertyDeclaredBytes || value.type != kRegSz) return std::nullopt;
  std::string text = BufferText(value.data, kPropertyBufferBytes);
  // Only the text after the last semicolon is kept: "a;b;Name" gives "Name", and text without a
  // semicolon stays whole.
  size_t semicolon = text.rfind(';');
  if (semicolon != std::string::npos) text.erase(0, semicolon + 1);
  return text;
}

std::vector<ComPort> list_serial_ports(const DeviceSetup& setup, const RegistryKey& local_machine) {
  std::vector<std::string> guids;
  for (std::u16string_view class_name : {std::u16string_view(u"Ports"), std::u16string_view(u"Modem")}) {
    std::vector<std::string> found;
    // If either class lookup fails, the result is an empty list, and the serial-port map is never
    // read.
    if (!ClassGuids(setup, class_name, &found)) return {};
    guids.insert(guids.end(), found.begin(), found.end());
  }

  std::vector<ComPort> ports;
  for (const std::string& guid : guids) {
    std::optional<std::vector<DeviceRecord>> devices = setup.PresentDevices(guid);
    if (!devices) continue;
    for (const DeviceRecord& device : *devices) {
      if (device.problem != 0u) continue;
      ComPort port;
      port.port_name = PortName(device);
      // A case-sensitive prefix test, so "lpt1" stays.
      if (port.port_name.starts_with("LPT")) continue;
      if (IsUsbPort(DeviceId(device), ParentId(device))) {
        port.usb = UsbPortTexts{device_text_property(device, kSpdrpMfg),
                                device_text_property(device, kSpdrpFriendlyName)};
      }
      ports.push_back(std::move(port));
    }
  }

  // Completion from the serial-port map, only when it knows more names than
  // the device pass listed.
  std::vector<std::string> names = SerialMapNames(local_machine);
  // With 2 ports listed and the map holding COM1, COM3 and COM4, the names missing from those two
  // are appended. A map of only 2 names adds nothing, even names the device pass missed.
  if (names.size() > ports.size()) {
    size_t listed = ports.size();
    for (std::string& name : names) {
      // Compares only against the ports from the device pass; the map names are already distinct,
      // so the appended ones cannot repeat each other.
      bool seen = std::any_of(ports.begin(), ports.begin() + static_cast<std::ptrdiff_t>(listed),
                              [&name](const ComPort& p) { return p.port_name == name; });
      if (!seen) ports.push_back(ComPort{std::move(name), std::nullopt});
    }
  }
  return ports;
}

}  // namespace vendoria::printer
