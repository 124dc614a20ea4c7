/*
 * Builds in-memory device set-up and registry views from sysfs and the BlueZ store.
 * ReadSysfsPortViews lists /sys/class/tty in natural order and keeps the ttys backed by a device
 * or bound to an RFCOMM remote. Every kept tty is recorded in the serial-port map. An RFCOMM tty
 * also gets a PortName under its Bluetooth instance. Each device-backed tty gets a Ports record,
 * whose id comes from its Bluetooth id, FillUsb or OtherDeviceId. ReadBluetoothStore then adds one
 * key per distinct stored device address.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "shell/common/text.h"
#include "shell/printer/bluetooth_map.h"
#include "shell/printer/serial_ports.h"
#include "shell/printer/sysfs_port_views.h"

namespace vendoria::printer {

namespace fs = std::filesystem;

namespace {

// Device instances live under Enum\ by their instance ids.
constexpr std::string_view kEnumRoot = "SYSTEM\\CurrentControlSet\\Enum\\";
// The service part of every RFCOMM port's instance id; the port, address and channel are appended
// to it.
constexpr std::string_view kSerialProfileService = "BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&0000";

// A sysfs attribute's text without its final line break.
std::optional<std::string> ReadAttribute(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // A failed read gives nothing rather than a partial text.
  if (in.bad()) return std::nullopt;
  std::string s = text.str();
  // Only one trailing newline is dropped and other whitespace is kept, which is why callers trim.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string Trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Follows sysfs links such as device and subsystem to the real path; nothing when the link is
// missing or broken.
std::optional<fs::path> Resolved(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

// Names in order, runs of digits compared by value (ttyUSB2 before ttyUSB10).
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Example: ttyS2 against ttyS10 matches "ttyS" character by character, then compares the runs
    // "2" and "10". The shorter run is the smaller number, so ttyS2 comes first.
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      std::string_view da = std::string_view(a).substr(i, ie - i), db = std::string_view(b).substr(j, je - j);
      while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
      while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // Once one name is used up, the shorter remainder sorts first. Equal remainders fall back to a
  // plain comparison: "a01" against "a1" would otherwise tie, and this keeps the order strict.
  return a.size() - i < b.size() - j || (a.size() - i == b.size() - j && a < b);
}

// "AA:BB:CC:DD:EE:FF" as twelve upper-case hexadecimal digits.
std::optional<std::string> CompactAddress(std::string_view text) {
  // Exactly 17 characters, with a colon wherever i % 3 == 2. For example, "aa:bb:cc:dd:ee:ff"
  // gives "AABBCCDDEEFF".
  if (text.size() != 17) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i % 3 == 2) {
      if (text[i] != ':') return std::nullopt;
    } else {
      if (!IsAsciiHexDigit(text[i])) return std::nullopt;
      out.push_back(AsciiUpper(text[i]));
    }
  }
  return out;
}

// A sysfs directory holding both idVendor and idProduct counts as a USB device rather than one of
// its interfaces.
bool IsUsbDevice(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec);
}

// The Windows-form id of a USB device: "USB\VID_xxxx&PID_xxxx\<instance>",
// the instance being its serial number or else its sysfs name.
std::string UsbDeviceId(const fs::path& dir) {
  std::string vendor = AsciiUpper(Trimmed(ReadAttribute(dir / "idVendor").value_or("")));
  std::string product = AsciiUpper(Trimmed(ReadAttribute(dir / "idProduct").value_or("")));
  std::string instance = Trimmed(ReadAttribute(dir / "serial").value_or(""));
  // A backslash would split the id's instance part, so such a serial, like an empty one, gives way
  // to the sysfs directory name.
  if (instance.empty() || instance.find('\\') != std::string::npos) instance = dir.filename().string();
  return "USB\\VID_" + vendor + "&PID_" + product + "\\" + instance;
}

// Fills the ids and texts of a tty whose device sits below a USB device.
bool FillUsb(const fs::path& device, const fs::path& sysfs_root, DeviceRecord* record) {
  fs::path usb;
  fs::path interface;
  // Walks up from the tty's device until it meets a USB device or the sysfs root. interface ends
  // as the directory just below the USB device, and stays empty when the device itself is the USB
  // device.
  for (fs::path at = device; at != sysfs_root && at.has_relative_path(); at = at.parent_path()) {
    if (IsUsbDevice(at)) {
      usb = at;
      break;
    }
    interface = at;
  }
  if (usb.empty()) return false;

  std::string usb_id = UsbDeviceId(usb);
  // A missing count reads as 1, and atoi gives 0 on unreadable text, so only a count above one
  // takes the composite branch.
  int interfaces = std::atoi(Trimmed(ReadAttribute(usb / "bNumInterfaces").value_or("1")).c_str());
  if (interfaces > 1 && !interface.empty()) {
    std::string number = AsciiUpper(Trimmed(ReadAttribute(interface / "bInterfaceNumber").value_or("")));
    // Drops the instance part. "USB\VID_0403&PID_6001\A1" keeps "USB\VID_0403&PID_6001", which
    // then gets "&MI_<number>\<interface dir>".
    std::string vid_pid = usb_id.substr(0, usb_id.rfind('\\'));
    record->instance_id = Utf8ToUtf16(vid_pid + "&MI_" + number + "\\" + interface.filename().string());
    record->parent_id = Utf8ToUtf16(usb_id);
  } else {
    record->instance_id = Utf8ToUtf16(usb_id);
    // A single-interface device gets a parent id only when the directory above it is itself a USB
    // device.
    if (IsUsbDevice(usb.parent_path())) record->parent_id = Utf8ToUtf16(UsbDeviceId(usb.parent_path()));
  }
  // The texts are stored as read, untrimmed; a missing attribute leaves its property unset.
  if (auto text = ReadAttribute(usb / "manufacturer")) record->properties[kSpdrpMfg] = RegSzValue(*text);
  if (auto text = ReadAttribute(usb / "product")) record->properties[kSpdrpFriendlyName] = RegSzValue(*text);
  return true;
}

std::string OtherDeviceId(const fs::path& device) {
  std::string bus = "ROOT";
  // The bus is the subsystem link's target name, upper-cased, or ROOT when the link cannot be
  // resolved.
  if (auto subsystem = Resolved(device / "subsystem")) bus = AsciiUpper(subsystem->filename().string());
  return bus + "\\" + device.filename().string();
}

// BlueZ's info file: the raw bytes of Name= in its [General] group, with the
// key file's escapes undone.
std::optional<std::string> StoredName(const fs::path& info) {
  std::ifstream in(info, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  bool general = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Every group header resets the state, so only Name= lines inside [General] count, and the
    // first one found wins.
    if (line.starts_with("[")) {
      general = line == "[General]";
      continue;
    }
    if (!general || !line.starts_with("Name=")) continue;
    std::string name;
    for (size_t i = 5; i < line.size(); ++i) {
      // A lone trailing backslash is kept as it is. \s, \n, \t and \r become their characters, and
      // any other escaped character stands for itself, so a doubled backslash gives one.
      if (line[i] != '\\' || i + 1 == line.size()) {
        name.push_back(line[i]);
        continue;
      }
      char c = line[++i];
      name.push_back(c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
    }
    return name;
  }
  return std::nullopt;
}

void ReadBluetoothStore(const fs::path& store, MemoryRegistry* registry) {
  std::error_code ec;
  std::vector<std::string> adapters;
  // Directory errors leave the list empty. Sorting adapters and devices fixes which adapter
  // supplies the Name when several hold the same address.
  for (const auto& entry : fs::directory_iterator(store, ec)) adapters.push_back(entry.path().filename().string());
  std::sort(adapters.begin(), adapters.end());
  std::set<std::string> seen;
  for (const std::string& adapter : adapters) {
    std::vector<std::string> devices;
    for (const auto& entry : fs::directory_iterator(store / adapter, ec)) {
      devices.push_back(entry.path().filename().string());
    }
    std::sort(devices.begin(), devices.end());
    for (const std::string& device : devices) {
      std::optional<std::string> address = CompactAddress(device);
      // Entries that are not addresses are skipped, and an address already taken from an earlier
      // adapter keeps its first key.
      if (!address || !seen.insert(*address).second) continue;
      // The key is created even when no Name can be read from the info file.
      MemoryRegistry::Node& key = registry->Key(Utf8ToUtf16(std::string(kBthDevicesPath) + AsciiLower(*address)));
      if (std::optional<std::string> name = StoredName(store / adapter / device / "info")) {
        // The NUL is appended to the stored bytes, and the value is REG_BINARY, not REG_SZ.
        key.Set(u"Name", RegistryValue{kRegBinary, *name + '\0'});
      }
    }
  }
}

}  // namespace

SysfsPortViews ReadSysfsPortViews(const SysfsPortPaths& paths) {
  SysfsPortViews views;
  views.devices.classes[u"Ports"].guids = {std::string(kPortsClassGuid)};
  // Modem gets a class but no device list; only Ports receives records.
  views.devices.classes[u"Modem"].guids = {std::string(kModemClassGuid)};
  // The Ports list is created here and filled through this reference in the loop, in the sorted
  // tty order.
  std::vector<DeviceRecord>& ports = views.devices.devices[std::string(kPortsClassGuid)].emplace();
  MemoryRegistry::Node& serial_comm = views.registry.Key(Utf8ToUtf16(kSerialCommPath));

  // The root is canonicalised so that FillUsb's upward walk, which compares against it, meets the
  // same form of path that Resolved gives for devices. A root that cannot be resolved is used as
  // given.
  const fs::path root = Resolved(paths.sysfs_root).value_or(fs::path(paths.sysfs_root));
  const fs::path class_tty = root / "class" / "tty";
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(class_tty, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end(), NaturalLess);

  for (const std::string& name : names) {
    const fs::path tty = class_tty / name;
    std::optional<fs::path> device = Resolved(tty / "device");
    std::optional<std::string> remote;
    // Only rfcomm ttys read an address. A malformed address leaves remote empty, and the tty is
    // then treated like any other.
    if (name.starts_with("rfcomm")) {
      if (auto text = ReadAttribute(tty / "address")) remote = CompactAddress(Trimmed(*text));
    }
    if (!device && !remote) continue;
    // A tty without a type attribute is kept.
    std::optional<std::string> uart = ReadAttribute(tty / "type");
    if (uart && Trimmed(*uart) == "0") continue;  // a serial-core line with no UART

    const std::string port_path = "/dev/" + name;
    // Every kept tty enters the serial-port map, an RFCOMM port with no device included.
    serial_comm.Set(Utf8ToUtf16("\\Device\\" + name), RegSzValue(port_path));

    std::string bluetooth_id;  // the RFCOMM port's instance id
    if (remote) {
      unsigned long channel = std::strtoul(Trimmed(ReadAttribute(tty / "channel").value_or("0")).c_str(), nullptr, 10);
      char suffix[16];
      // The channel is written as eight upper-case hex digits, so channel 1 gives "_C00000001". An
      // unreadable channel gives 0.
      std::snprintf(suffix, sizeof suffix, "_C%08lX", channel);
      // For example, rfcomm0 with remote AABBCCDDEEFF on channel 1 gives the service part, then
      // "\RFCOMM0&0&AABBCCDDEEFF_C00000001".
      bluetooth_id = std::string(kSerialProfileService) + "\\" + AsciiUpper(name) + "&0&" + *remote + suffix;
      views.registry.Key(Utf8ToUtf16(std::string(kEnumRoot) + bluetooth_id + "\\Device Parameters"))
          .Set(u"PortName", RegSzValue(port_path));
    }
    // Only device-backed ttys get a Ports record; an RFCOMM port without a device stops here.
    if (!device) continue;

    DeviceRecord record;
    record.port_name = RegSzValue(port_path);
    // An RFCOMM port takes its Bluetooth id. Other ttys go through FillUsb, and without a USB
    // ancestor they take the subsystem form.
    if (remote) {
      record.instance_id = Utf8ToUtf16(bluetooth_id);
    } else if (!FillUsb(*device, root, &record)) {
      record.instance_id = Utf8ToUtf16(OtherDeviceId(*device));
    }
    ports.push_back(std::move(record));
  }

  // The Bluetooth store is read after all ttys, into the same registry.
  ReadBluetoothStore(paths.bluetooth_store, &views.registry);
  return views;
}

}  // namespace vendoria::printer
