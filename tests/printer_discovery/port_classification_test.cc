/*
 * Tests the Bluetooth side of printer discovery and the step that turns each serial port into a
 * printer entry. read_bluetooth_port_map reads in-memory registries built with the windows_views.h
 * helpers, and the tests check which instances it keeps, the address flag, the trimmed device name
 * and the port name. classify_port is checked against a table of ports and maps. ListPortEntries
 * runs end to end over a fake device setup and a registry, so its result reflects port listing,
 * map reading and classification together.
 */
#include <gtest/gtest.h>

#include "shell/printer/bluetooth_map.h"
#include "shell/printer/port_discovery.h"
#include "tests/printer_discovery/windows_views.h"

namespace vendoria::printer {
namespace {

using testing::AddBluetoothInstance;
using testing::AddBluetoothName;
using testing::Port;
using testing::PortsView;
using testing::Shown;
using testing::Sz;

// Reads from the registry root, so each test covers the whole walk from the BTHENUM key down to
// the device Name values.
std::vector<BluetoothPortInfo> ReadMap(const MemoryRegistry& registry) {
  return read_bluetooth_port_map(*registry.Root());
}

// The address is taken from the last &-separated part of the instance name and must be exactly
// twelve hex digits of either case, ending there or at a '_'. All zeros, a wrong length, a non-hex
// digit or an address in an earlier part leave has_device_address false and no name, but the port
// entry is still returned.
TEST(BluetoothPortMap, AddressAndNameOfEachInstance) {
  struct Case {
    const char* label;
    std::u16string instance;
    bool has_address;
    std::optional<std::string> name;
  } cases[] = {
      {"address then _ and more", u"8&2D5E5B4B&0&001122AABBCC_C00000000", true, "Star TSP100"},
      {"no _ in the last part", u"8&2D5E5B4B&0&001122AABBCC", true, "Star TSP100"},
      {"no & at all", u"001122AABBCC_C00000000", true, "Star TSP100"},
      {"lower-case digits", u"8&0&001122aabbcc_C00000000", true, "Star TSP100"},
      {"twelve zeros", u"8&2D5E5B4B&0&000000000000_C00000000", false, std::nullopt},
      {"eleven digits", u"8&0&001122AABBC_C00000000", false, std::nullopt},
      {"thirteen digits", u"8&0&001122AABBCC0_C00000000", false, std::nullopt},
      {"not hexadecimal", u"8&0&001122AABBCG_C00000000", false, std::nullopt},
      {"address not in the last part", u"001122AABBCC&0_C00000000", false, std::nullopt},
      {"paired device without a stored key", u"8&0&0A0B0C0D0E0F_C00000000", true, std::nullopt},
  };
  // Each case gets a fresh registry, so a name stored for one case cannot leak into the next.
  for (const Case& c : cases) {
    MemoryRegistry registry;
    AddBluetoothInstance(&registry, c.instance, u"COM5");
    // The stored Name is 12 bytes with a trailing zero byte, which the expected name shows is cut
    // off. Only 001122aabbcc has a key, so the 0A0B0C0D0E0F case keeps its address but gets no
    // name.
    AddBluetoothName(&registry, u"001122aabbcc", std::string("Star TSP100\0", 12));
    std::vector<BluetoothPortInfo> map = ReadMap(registry);
    ASSERT_EQ(map.size(), 1u) << c.label;
    EXPECT_EQ(map[0].port_name, "COM5") << c.label;
    EXPECT_EQ(map[0].has_device_address, c.has_address) << c.label;
    EXPECT_EQ(map[0].device_name, c.name) << c.label;
  }
}

// Name is raw bytes. The reader cuts at the first zero byte, trims ASCII and Unicode white space
// at both ends and keeps valid non-ASCII. Here \xFF and a cut-off \xC3 become two U+FFFD. When
// nothing is left, there is no name.
TEST(BluetoothPortMap, DeviceNameValue) {
  struct Case {
    const char* label;
    std::optional<std::string> bytes;  // nullopt: the key holds no "Name"
    std::optional<std::string> name;
  } cases[] = {
      {"plain", std::string("TM-P20"), "TM-P20"},
      {"trailing spaces and a zero byte", std::string("  Imprimante caisse 2   \0", 25), "Imprimante caisse 2"},
      {"bytes after the zero byte dropped", std::string("Star\0garbage", 12), "Star"},
      {"Unicode white space trimmed", std::string("\xE2\x80\x83Star\xC2\xA0\t\n"), "Star"},
      {"invalid UTF-8", std::string("Caisse \xFF\xC3"), "Caisse \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"non-ASCII kept", std::string("Imprim\xC3\xA9" "e"), "Imprim\xC3\xA9" "e"},
      {"only white space", std::string("   \0", 4), std::nullopt},
      {"zero byte first", std::string("\0Star", 5), std::nullopt},
      {"empty value", std::string(), std::nullopt},
      {"no Name value", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    MemoryRegistry registry;
    AddBluetoothInstance(&registry, u"8&1&0&001122AABBCC_C00000000", u"COM5");
    // The device key is created in every case, so the no-Name case tests a present key that lacks
    // the value, not a missing key.
    auto& device = registry.Key(testing::kBthDevices + u"001122aabbcc");
    if (c.bytes) device.Set(u"Name", RegistryValue{kRegBinary, *c.bytes});
    std::vector<BluetoothPortInfo> map = ReadMap(registry);
    ASSERT_EQ(map.size(), 1u) << c.label;
    EXPECT_TRUE(map[0].has_device_address) << c.label;
    EXPECT_EQ(map[0].device_name, c.name) << c.label;
  }
}

// The address in the instance name is upper case, yet only a lower-case device key is consulted. A
// key that exists but cannot be opened counts as no name.
TEST(BluetoothPortMap, UpperCaseAddressLookedUpInLowerCase) {
  MemoryRegistry registry;
  AddBluetoothInstance(&registry, u"8&1&0&001122AABBCC_C00000000", u"COM5");
  AddBluetoothName(&registry, u"001122AABBCC", "Upper key");  // only an upper-case key: not found
  EXPECT_EQ(ReadMap(registry)[0].device_name, std::nullopt);
  // Adding the lower-case key to the same registry changes the result, so the lookup is done again
  // on every read.
  AddBluetoothName(&registry, u"001122aabbcc", "Lower key");
  EXPECT_EQ(ReadMap(registry)[0].device_name, "Lower key");

  MemoryRegistry locked;
  AddBluetoothInstance(&locked, u"8&1&0&001122AABBCC_C00000000", u"COM5");
  AddBluetoothName(&locked, u"001122aabbcc", "Hidden");
  locked.Key(testing::kBthDevices + u"001122aabbcc").can_open = false;
  EXPECT_EQ(ReadMap(locked)[0].device_name, std::nullopt);
}

// An instance is kept only when its service key name starts with the full 00001101 GUID, in either
// letter case. The name may end there or carry a suffix such as _LOCALMFG&0000. A shortened GUID,
// another GUID or any leading character drops it.
TEST(BluetoothPortMap, ServiceKeysOfTheSerialPortProfileOnly) {
  struct Case {
    std::u16string service;
    bool kept;
  } cases[] = {
      {u"{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&0000", true},
      {u"{00001101-0000-1000-8000-00805F9B34FB}_VID&0001004C_PID&0001", true},  // opened as enumerated
      {u"{00001101-0000-1000-8000-00805f9b34fb}", true},
      {u"{00001101-0000-1000-8000-00805f9b34f}", false},
      {u"{0000110E-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000", false},
      {u"X{00001101-0000-1000-8000-00805f9b34fb}", false},
  };
  for (const Case& c : cases) {
    MemoryRegistry registry;
    // The fourth argument is the service key the helper files the instance under, replacing the
    // default one.
    AddBluetoothInstance(&registry, u"8&1&0&001122AABBCC_C00000000", u"COM5", c.service);
    EXPECT_EQ(ReadMap(registry).size(), c.kept ? 1u : 0u) << Utf16ToUtf8(c.service);
  }
}

// PortName is decoded as little-endian UTF-16 whatever its type. A trailing odd byte is dropped,
// the text stops at the first zero unit, and an unpaired surrogate becomes U+FFFD. An empty or
// absent name drops the instance from the map entirely.
TEST(BluetoothPortMap, PortNameValue) {
  struct Case {
    const char* label;
    std::optional<RegistryValue> value;  // nullopt: no "PortName"
    std::optional<std::string> port;     // nullopt: no entry
  } cases[] = {
      {"REG_SZ", Sz(u"COM5"), "COM5"},
      {"any type", RegistryValue{kRegBinary, Utf16ToLeBytes(u"COM6")}, "COM6"},
      {"odd last byte dropped", RegistryValue{kRegSz, Utf16ToLeBytes(u"COM7") + "\x01"}, "COM7"},
      {"up to the first zero unit", Sz(std::u16string(u"COM8\0junk", 9)), "COM8"},
      {"unpaired surrogate", Sz(u"COM" + std::u16string(1, char16_t(0xDBFF))), "COM\xEF\xBF\xBD"},
      {"empty text", Sz(u""), std::nullopt},
      {"no bytes", RegistryValue{kRegSz, ""}, std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    MemoryRegistry registry;
    // The instance key is built by hand so that PortName can be left out or given any type; no
    // device Name key exists here.
    auto& params = registry.Key(testing::kBthEnum + testing::kSppService + u"\\8&1&0&001122AABBCC_C0\\Device Parameters");
    if (c.value) params.Set(u"PortName", *c.value);
    std::vector<BluetoothPortInfo> map = ReadMap(registry);
    ASSERT_EQ(map.size(), c.port ? 1u : 0u) << c.label;
    if (c.port) {
      EXPECT_EQ(map[0].port_name, *c.port) << c.label;
    }
  }
}

// Entries come out in the order the keys were added, and a broken instance is skipped without
// ending the walk. A3 lacks Device Parameters, A4's cannot be opened, and the whole LOCKED service
// key cannot be opened. C1 under a second 00001101 service key still follows.
TEST(BluetoothPortMap, RegistryOrderAndUnreadableKeys) {
  MemoryRegistry registry;
  const std::u16string other_spp = u"{00001101-0000-1000-8000-00805f9b34fb}_VID&000105D6_PID&000A";
  AddBluetoothInstance(&registry, u"8&1&0&0000000000A1_C0", u"COM11");
  AddBluetoothInstance(&registry, u"8&1&0&0000000000A2_C0", u"COM12");
  registry.Key(testing::kBthEnum + testing::kSppService + u"\\8&1&0&0000000000A3_C0");  // no Device Parameters
  AddBluetoothInstance(&registry, u"8&1&0&0000000000A4_C0", u"COM14");
  registry.Key(testing::kBthEnum + testing::kSppService + u"\\8&1&0&0000000000A4_C0\\Device Parameters").can_open =
      false;
  AddBluetoothInstance(&registry, u"9&1&0&0000000000B1_C0", u"COM21", u"{00001101-0000-1000-8000-00805f9b34fb}_LOCKED");
  registry.Key(testing::kBthEnum + u"{00001101-0000-1000-8000-00805f9b34fb}_LOCKED").can_open = false;
  AddBluetoothInstance(&registry, u"9&1&0&0000000000C1_C0", u"COM31", other_spp);

  std::vector<std::string> ports;
  for (const BluetoothPortInfo& info : ReadMap(registry)) ports.push_back(info.port_name);
  EXPECT_EQ(ports, (std::vector<std::string>{"COM11", "COM12", "COM31"}));

  EXPECT_TRUE(ReadMap(MemoryRegistry()).empty());  // no BTHENUM key
}

// Shorthands for classification cases.
BluetoothPortInfo Bt(std::string port, std::optional<std::string> name, bool address = true) {
  // The address flag defaults to true, so most cases describe a paired device with a usable
  // address.
  return BluetoothPortInfo{std::move(port), std::move(name), address};
}
ComPort Usb(std::string port, std::optional<std::string> manufacturer, std::optional<std::string> product) {
  return ComPort{std::move(port), UsbPortTexts{std::move(manufacturer), std::move(product)}};
}
// With no USB texts, classify_port treats this as a plain serial port unless the map names it.
ComPort Plain(std::string port) { return ComPort{std::move(port), std::nullopt}; }

// The map is consulted first. The first entry whose port matches, ignoring ASCII case only,
// decides the result: "name (port)", the "Imprimante Bluetooth" fallback, or no entry when it
// lacks an address. Otherwise the USB product, else the manufacturer, else "USB", is followed by "
// (port)", even when empty or already naming the port. A plain port becomes "Port " plus its name.
// In every case here the address is "serial:" plus the port.
TEST(ClassifyPort, Table) {
  struct Case {
    const char* label;
    ComPort port;
    std::vector<BluetoothPortInfo> map;
    std::optional<PrinterEntry> entry;
  } cases[] = {
      {"paired printer", Plain("COM5"), {Bt("COM5", "Star SM-L200")},
       PrinterEntry{"Star SM-L200 (COM5)", "serial:COM5", "bluetooth"}},
      {"map name in lower case", Plain("COM5"), {Bt("com5", "Star")},
       PrinterEntry{"Star (COM5)", "serial:COM5", "bluetooth"}},
      {"no device name", Plain("COM5"), {Bt("COM5", std::nullopt)},
       PrinterEntry{"Imprimante Bluetooth (COM5)", "serial:COM5", "bluetooth"}},
      {"no device address: left out", Plain("COM5"), {Bt("COM5", std::nullopt, false)}, std::nullopt},
      {"first map entry decides", Plain("COM5"), {Bt("COM5", "First"), Bt("COM5", std::nullopt, false)},
       PrinterEntry{"First (COM5)", "serial:COM5", "bluetooth"}},
      {"first map entry decides, left out", Plain("COM5"), {Bt("COM5", std::nullopt, false), Bt("COM5", "Second")},
       std::nullopt},
      {"map entry of another port", Plain("COM5"), {Bt("COM50", "Other"), Bt("COM6", "Other")},
       PrinterEntry{"Port COM5", "serial:COM5", "serial"}},
      {"non-ASCII letters keep their case", Plain("PORT\xC3\x89"), {Bt("port\xC3\xA9", "Other")},
       PrinterEntry{"Port PORT\xC3\x89", "serial:PORT\xC3\x89", "serial"}},
      {"map before USB", Usb("COM5", "FTDI", "FT232R"), {Bt("COM5", "Star")},
       PrinterEntry{"Star (COM5)", "serial:COM5", "bluetooth"}},
      {"USB product", Usb("COM3", "EPSON", "TM-T20II"), {}, PrinterEntry{"TM-T20II (COM3)", "serial:COM3", "usb"}},
      {"USB product naming the port", Usb("COM3", std::nullopt, "USB Serial Port (COM3)"), {},
       PrinterEntry{"USB Serial Port (COM3) (COM3)", "serial:COM3", "usb"}},
      {"USB empty product", Usb("COM3", "EPSON", ""), {}, PrinterEntry{" (COM3)", "serial:COM3", "usb"}},
      {"USB manufacturer only", Usb("COM3", "EPSON", std::nullopt), {},
       PrinterEntry{"EPSON (COM3)", "serial:COM3", "usb"}},
      {"USB neither text", Usb("COM3", std::nullopt, std::nullopt), {},
       PrinterEntry{"USB (COM3)", "serial:COM3", "usb"}},
      {"plain", Plain("COM1"), {}, PrinterEntry{"Port COM1", "serial:COM1", "serial"}},
      {"empty port name", Plain(""), {}, PrinterEntry{"Port ", "serial:", "serial"}},
      {"device path", Plain("/dev/ttyS0"), {}, PrinterEntry{"Port /dev/ttyS0", "serial:/dev/ttyS0", "serial"}},
  };
  // Name, address and kind are compared one by one, so a failing field is reported on its own.
  for (const Case& c : cases) {
    std::optional<PrinterEntry> entry = classify_port(c.port, c.map);
    ASSERT_EQ(entry.has_value(), c.entry.has_value()) << c.label;
    if (!entry) continue;
    EXPECT_EQ(entry->name, c.entry->name) << c.label;
    EXPECT_EQ(entry->address, c.entry->address) << c.label;
    EXPECT_EQ(entry->kind, c.entry->kind) << c.label;
  }
}

// Only COM3 (USB), COM1 and COM5 produce entries, and they appear in device order. LPT1 is dropped
// by the port listing and COM6 maps to the all-zero address. COM7's first instance, "com7",
// matches case-insensitively and has a zero address, so the later COM7 instance with a valid
// address never counts.
TEST(ListPortEntries, PortsClassifiedInPortOrder) {
  DeviceRecord usb = Port(u"COM3", u"USB\\VID_0519&PID_0003\\1");
  // The friendly name becomes the USB product, hence "Star TSP143IIIU (COM3)".
  usb.properties[kSpdrpFriendlyName] = Sz(u"Star TSP143IIIU");
  const std::u16string bth = u"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\8&1";
  MemoryDeviceSetup setup =
      PortsView({Port(u"COM6", bth), usb, Port(u"COM1"), Port(u"COM5", bth), Port(u"LPT1"), Port(u"COM7", bth)});

  MemoryRegistry registry;
  AddBluetoothInstance(&registry, u"8&1&0&001122AABBCC_C00000000", u"COM5");
  AddBluetoothInstance(&registry, u"8&1&0&000000000000_C00000000", u"COM6");  // incoming port: left out
  AddBluetoothInstance(&registry, u"8&1&0&A0B0C0D0E0F0_C00000000", u"COM40");  // not enumerated: adds nothing
  // Two instances naming one port: the first in registry order decides.
  AddBluetoothInstance(&registry, u"8&2&0&000000000000_C00000000", u"com7");
  AddBluetoothInstance(&registry, u"8&2&0&001122AABBCC_C00000001", u"COM7");
  // Both 001122AABBCC instances share this name; the trailing space and zero byte are removed when
  // it is read.
  AddBluetoothName(&registry, u"001122aabbcc", std::string("Imprimante cuisine \0", 20));

  EXPECT_EQ(Shown(ListPortEntries(setup, *registry.Root())),
            (std::vector<std::string>{"usb|Star TSP143IIIU (COM3)|serial:COM3", "serial|Port COM1|serial:COM1",
                                      "bluetooth|Imprimante cuisine (COM5)|serial:COM5"}));

  // No devices and an empty registry give an empty list rather than a failure.
  EXPECT_TRUE(ListPortEntries(PortsView({}), *MemoryRegistry().Root()).empty());
}

}  // namespace
}  // namespace vendoria::printer
