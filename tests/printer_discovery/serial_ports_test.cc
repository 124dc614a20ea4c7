/*
 * Tests list_serial_ports and the helpers it uses, driving them with a fake device setup and an
 * in-memory registry. Devices of the Ports and then Modem classes are walked in GUID order, and
 * problem devices and LPT names are skipped. Each port name is read from its hardware key. USB
 * ports are recognised from the instance id, parent id or hardware id and given manufacturer and
 * product texts. After the device pass, names from the serial port map are appended when the map
 * holds more distinct names than were listed.
 */
#include "shell/printer/serial_ports.h"

#include <gtest/gtest.h>

#include "tests/printer_discovery/windows_views.h"

namespace vendoria::printer {
namespace {

using testing::Port;
using testing::PortsView;
using testing::Sz;

// Port names, with "usb" marking a USB port, for compact expectations.
std::vector<std::string> Names(const std::vector<ComPort>& ports) {
  std::vector<std::string> out;
  // A port with USB texts gets " usb" appended, so one string shows both its name and its kind.
  for (const ComPort& p : ports) out.push_back(p.usb ? p.port_name + " usb" : p.port_name);
  return out;
}

// Defaults to an empty registry, so the serial port map adds nothing unless a test supplies one.
std::vector<ComPort> List(const MemoryDeviceSetup& setup, const MemoryRegistry& registry = MemoryRegistry()) {
  return list_serial_ports(setup, *registry.Root());
}

// The matcher looks only at the first "VID_". It needs exactly four characters after it, then '&'
// or '+', "PID_" and four more, all markers upper case, and it does not check hex digits. An
// interface is reported only for "&MI_" or "+MI_" plus two characters directly after the product.
TEST(MatchUsbDeviceId, Table) {
  struct Case {
    const char* id;
    bool match;
    const char* vendor = nullptr;
    const char* product = nullptr;
    const char* interface = nullptr;  // nullptr: none
  } cases[] = {
      {"USB\\VID_0403&PID_6001\\A5XK3RJT", true, "0403", "6001", nullptr},
      {"FTDIBUS\\VID_0403+PID_6001+A5XK3RJTA\\0000", true, "0403", "6001", nullptr},
      {"USB\\VID_2341&PID_0043&MI_00\\6&2A0E3B7&0&0000", true, "2341", "0043", "00"},
      {"USB\\VID_2341&PID_0043+MI_01\\x", true, "2341", "0043", "01"},
      {"USB\\VID_2341&PID_0043&MI_00", true, "2341", "0043", "00"},  // exactly six characters follow
      {"USB\\VID_2341&PID_0043&MI_0", true, "2341", "0043", nullptr},
      {"USB\\VID_2341&PID_0043&mi_00\\x", true, "2341", "0043", nullptr},
      {"USB\\VID_2341&PID_0043\\MI_00", true, "2341", "0043", nullptr},
      {"USB\\VID_04G3&PID_60Z1", true, "04G3", "60Z1", nullptr},  // digits judged by the caller
      {"VID_0403&PID_6001", true, "0403", "6001", nullptr},
      {"USB\\vid_0403&pid_6001", false},
      {"USB\\VID_0403&pid_6001", false},
      {"USB\\VID_0403-PID_6001", false},
      {"USB\\VID_0403&PID_600", false},
      {"USB\\VID_04", false},
      {"XVID_12&PID_3456 VID_0403&PID_6001", false},  // the first "VID_" decides
      {"ACPI\\PNP0501\\1", false},
      {"", false},
  };
  for (const Case& c : cases) {
    std::optional<UsbIdMatch> m = match_usb_device_id(c.id);
    ASSERT_EQ(m.has_value(), c.match) << c.id;
    if (!m) continue;
    EXPECT_EQ(m->vendor, c.vendor) << c.id;
    EXPECT_EQ(m->product, c.product) << c.id;
    EXPECT_EQ(m->interface, c.interface ? std::optional<std::string>(c.interface) : std::nullopt) << c.id;
  }
}

// Only REG_SZ values count, and the text after the last ';' is returned, even when empty. 129
// characters is the longest text that reads; 130 gives nothing. Each case also checks that an
// unset property reads as nullopt.
TEST(DeviceTextProperty, Table) {
  struct Case {
    const char* label;
    std::optional<RegistryValue> value;
    std::optional<std::string> text;
  } cases[] = {
      {"plain", Sz(u"FTDI"), "FTDI"},
      {"empty is still a text", Sz(u""), ""},
      {"after the last semicolon", Sz(u"@oem12.inf,%ftdi%;USB Serial Port (COM3)"), "USB Serial Port (COM3)"},
      {"semicolon last", Sz(u"Prolific;"), ""},
      {"non-ASCII", Sz(u"Imprimante \u00e0 tickets"), "Imprimante \xC3\xA0 tickets"},
      {"129 characters fit", Sz(std::u16string(129, u'n')), std::string(129, 'n')},
      {"130 characters do not", Sz(std::u16string(130, u'n')), std::nullopt},
      {"not REG_SZ", RegistryValue{kRegExpandSz, Sz(u"x").data}, std::nullopt},
      {"multi-string", RegistryValue{kRegMultiSz, Utf16ToLeBytes(std::u16string(u"a\0b\0\0", 5))}, std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    DeviceRecord device;
    if (c.value) device.properties[kSpdrpFriendlyName] = *c.value;
    EXPECT_EQ(device_text_property(device, kSpdrpFriendlyName), c.text) << c.label;
    EXPECT_EQ(device_text_property(device, kSpdrpMfg), std::nullopt) << c.label;
  }
}

// The name must be REG_SZ with an even size of at most 520 bytes: 259 characters plus the zero
// unit. Trailing zero units are stripped but an inner one stays. Every failing case here leaves
// the name empty.
TEST(ListSerialPorts, PortNameFromTheHardwareKey) {
  struct Case {
    const char* label;
    std::optional<RegistryValue> value;
    std::string name;
  } cases[] = {
      {"REG_SZ", Sz(u"COM3"), "COM3"},
      {"no terminating NUL", RegistryValue{kRegSz, Utf16ToLeBytes(u"COM3")}, "COM3"},
      {"trailing NULs", RegistryValue{kRegSz, Utf16ToLeBytes(std::u16string(u"COM3\0\0\0", 7))}, "COM3"},
      {"NUL inside stays", Sz(std::u16string(u"CO\0M3", 5)), std::string("CO\0M3", 5)},
      {"unpaired surrogate", Sz(u"COM" + std::u16string(1, char16_t(0xD800))), "COM\xEF\xBF\xBD"},
      {"259 characters fill 520 bytes", Sz(std::u16string(259, u'P')), std::string(259, 'P')},
      {"260 characters do not fit", Sz(std::u16string(260, u'P')), ""},
      {"odd size", RegistryValue{kRegSz, std::string("C\0O\0M\0" "3", 7)}, ""},
      {"not REG_SZ", RegistryValue{kRegExpandSz, Sz(u"COM3").data}, ""},
      {"missing value or key", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // The case's value replaces the port name passed to Port, so "unused" never shows.
    DeviceRecord device = Port(u"unused");
    device.port_name = c.value;
    std::vector<ComPort> ports = List(PortsView({device}));
    ASSERT_EQ(ports.size(), 1u) << c.label;  // listed even with an empty name
    EXPECT_EQ(ports[0].port_name, c.name) << c.label;
    EXPECT_FALSE(ports[0].usb) << c.label;
  }
}

// A non-zero or unknown problem status drops the device, as does a name starting with upper-case
// "LPT". The LPT test is case-sensitive, and "LP" is too short to match.
TEST(ListSerialPorts, SkippedDevices) {
  struct Case {
    const char* label;
    DeviceRecord device;
    bool listed;
  } cases[] = {
      {"working", Port(u"COM1"), true},
      {"problem number", [] { auto d = Port(u"COM1"); d.problem = 22; return d; }(), false},
      {"status unknown", [] { auto d = Port(u"COM1"); d.problem = std::nullopt; return d; }(), false},
      {"LPT1", Port(u"LPT1"), false},
      {"LPT", Port(u"LPT"), false},
      {"lpt1", Port(u"lpt1"), true},
      {"LP", Port(u"LP"), true},
      {"Lpt1", Port(u"Lpt1"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(List(PortsView({c.device})).size(), c.listed ? 1u : 0u) << c.label;
  }
}

// A device is USB when its instance id, at most 198 units, matches with hex vendor and product
// digits. With a hex interface, the parent id must also match with hex digits and fit in 258
// units; a non-hex interface counts as none. When the instance id is missing or too long, the
// REG_SZ hardware id after its last ';' is tried instead. The 22-unit prefix plus the repeated
// digit makes totals of 198 and 199.
TEST(ListSerialPorts, UsbTest) {
  struct Case {
    const char* label;
    std::optional<std::u16string> id;
    std::optional<std::u16string> parent;
    std::optional<RegistryValue> hardware_id;
    bool usb;
  } cases[] = {
      {"usb device", u"USB\\VID_0403&PID_6001\\A5XK3RJT", u"USB\\ROOT_HUB30\\4&1", {}, true},
      {"lower-case digits", u"USB\\VID_067b&PID_2303\\5&1", {}, {}, true},
      {"+PID_", u"FTDIBUS\\VID_0403+PID_6015+DK0AHJ7NA\\0000", {}, {}, true},
      {"&MI_ with a USB parent", u"USB\\VID_2341&PID_0043&MI_00\\6&1&0&0000", u"USB\\VID_2341&PID_0043\\8503", {},
       true},
      {"+MI_ with a USB parent", u"USB\\VID_1A86&PID_7523+MI_01\\x", u"USB\\VID_1A86&PID_7523\\y", {}, true},
      {"&MI_ without a parent", u"USB\\VID_2341&PID_0043&MI_00\\6&1&0&0000", {}, {}, false},
      {"&MI_ with a parent lacking VID_", u"USB\\VID_2341&PID_0043&MI_00\\6&1", u"USB\\ROOT_HUB30\\4&1", {}, false},
      {"&MI_ with a parent of bad digits", u"USB\\VID_2341&PID_0043&MI_00\\6", u"USB\\VID_23X1&PID_0043\\1", {},
       false},
      {"&MI_ with a parent too long", u"USB\\VID_2341&PID_0043&MI_00\\6",
       u"USB\\VID_2341&PID_0043\\" + std::u16string(259 - 22, u'9'), {}, false},
      {"&MI_ with a parent just fitting", u"USB\\VID_2341&PID_0043&MI_00\\6",
       u"USB\\VID_2341&PID_0043\\" + std::u16string(258 - 22, u'9'), {}, true},
      {"non-hex interface digits ignored", u"USB\\VID_2341&PID_0043&MI_0Z\\6", {}, {}, true},
      {"vendor letter beyond F", u"USB\\VID_04G3&PID_6001\\1", {}, {}, false},
      {"product letter beyond F", u"USB\\VID_0403&PID_600Z\\1", {}, {}, false},
      {"bluetooth port", u"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\8&1&0&001122AABBCC_C0",
       {}, {}, false},
      {"plain port", u"ACPI\\PNP0501\\1", {}, {}, false},
      {"no id at all", {}, {}, {}, false},
      {"hardware id when the instance id fails", {}, {}, Sz(u"USB\\VID_0403&PID_6001"), true},
      {"hardware id after its last ';'", {}, {}, Sz(u"x;USB\\VID_0403&PID_6001"), true},
      {"hardware id as multi-string", {}, {}, RegistryValue{kRegMultiSz, Sz(u"USB\\VID_0403&PID_6001").data},
       false},
      {"instance id of 198 units fits", u"USB\\VID_0403&PID_6001\\" + std::u16string(198 - 22, u'1'), {}, {}, true},
      {"instance id of 199 units does not", u"USB\\VID_0403&PID_6001\\" + std::u16string(199 - 22, u'1'), {}, {},
       false},
      {"too long, hardware id instead", u"USB\\VID_0403&PID_6001\\" + std::u16string(199 - 22, u'1'), {},
       Sz(u"USB\\VID_0403&PID_6001"), true},
  };
  for (const Case& c : cases) {
    DeviceRecord device = Port(u"COM4");
    device.instance_id = c.id;
    device.parent_id = c.parent;
    if (c.hardware_id) device.properties[kSpdrpHardwareId] = *c.hardware_id;
    std::vector<ComPort> ports = List(PortsView({device}));
    ASSERT_EQ(ports.size(), 1u) << c.label;
    EXPECT_EQ(ports[0].usb.has_value(), c.usb) << c.label;
  }
}

// For a USB port the manufacturer comes from Mfg and the product from the friendly name, each
// absent when unset. A non-USB port gets no texts even when Mfg is set.
TEST(ListSerialPorts, UsbTextsFromTheDeviceProperties) {
  DeviceRecord both = Port(u"COM3", u"USB\\VID_0403&PID_6001\\A1");
  both.properties[kSpdrpMfg] = Sz(u"FTDI");
  both.properties[kSpdrpFriendlyName] = Sz(u"USB Serial Port (COM3)");
  DeviceRecord neither = Port(u"COM4", u"USB\\VID_0403&PID_6001\\A2");
  DeviceRecord plain = Port(u"COM1");
  plain.properties[kSpdrpMfg] = Sz(u"(Standard port types)");

  std::vector<ComPort> ports = List(PortsView({both, neither, plain}));
  ASSERT_EQ(ports.size(), 3u);
  ASSERT_TRUE(ports[0].usb);
  EXPECT_EQ(ports[0].usb->manufacturer, "FTDI");
  EXPECT_EQ(ports[0].usb->product, "USB Serial Port (COM3)");
  ASSERT_TRUE(ports[1].usb);
  EXPECT_EQ(ports[1].usb->manufacturer, std::nullopt);
  EXPECT_EQ(ports[1].usb->product, std::nullopt);
  EXPECT_FALSE(ports[2].usb);
}

// Ports are listed class by class and GUID by GUID, in the order given.
TEST(ListSerialPorts, ClassesInOrder) {
  MemoryDeviceSetup setup;
  setup.classes[u"Ports"].guids = {"{ports-a}", "{ports-b}"};
  setup.classes[u"Modem"].guids = {"{modem}"};
  setup.devices["{ports-a}"] = std::vector<DeviceRecord>{Port(u"COM3"), Port(u"COM1"), Port(u"COM3")};
  setup.devices["{ports-b}"] = std::vector<DeviceRecord>{Port(u"COM8")};
  setup.devices["{modem}"] = std::vector<DeviceRecord>{Port(u"COM2")};
  // Duplicates within the device pass stay.
  EXPECT_EQ(Names(List(setup)), (std::vector<std::string>{"COM3", "COM1", "COM3", "COM8", "COM2"}));

  setup.devices["{ports-a}"] = std::nullopt;  // that set cannot be had: only its devices go
  EXPECT_EQ(Names(List(setup)), (std::vector<std::string>{"COM8", "COM2"}));

  setup.classes[u"Modem"].guids.clear();  // a class with no GUID is no failure
  EXPECT_EQ(Names(List(setup)), (std::vector<std::string>{"COM8"}));
}

// A failed lookup of either class discards even the ports already found in the other class.
TEST(ListSerialPorts, FailedClassLookupEndsEverything) {
  for (const char16_t* failing : {u"Ports", u"Modem"}) {
    MemoryDeviceSetup setup = PortsView({Port(u"COM3")});
    setup.classes[failing].lookup_fails = true;
    MemoryRegistry registry;
    registry.Key(testing::kSerialComm).Set(u"\\Device\\Serial0", Sz(u"COM7"));
    EXPECT_TRUE(List(setup, registry).empty()) << Utf16ToUtf8(failing);  // no completion either
  }
}

// Map names are appended only when the map has more distinct names than the device pass listed,
// empty names included. Each map name not already listed, compared case-sensitively, is then added
// in map order. For example, with COM3, COM4 listed and a map of COM4, COM3, COM5, three distinct
// names beat two, so only COM5 is added.
TEST(ListSerialPorts, CompletionFromTheSerialPortMap) {
  struct Case {
    const char* label;
    std::vector<std::u16string> listed;
    std::vector<std::u16string> map;
    std::vector<std::string> expected;
  } cases[] = {
      {"more names in the map", {u"COM3"}, {u"COM7", u"COM9"}, {"COM3", "COM7", "COM9"}},
      {"as many names", {u"COM3", u"COM4"}, {u"COM3", u"COM7"}, {"COM3", "COM4"}},
      {"fewer names", {u"COM3", u"COM4"}, {u"COM9"}, {"COM3", "COM4"}},
      {"one more", {u"COM3", u"COM4"}, {u"COM4", u"COM3", u"COM5"}, {"COM3", "COM4", "COM5"}},
      {"map duplicates count once", {u"COM3", u"COM4"}, {u"COM3", u"COM7", u"COM7"}, {"COM3", "COM4"}},
      {"case-sensitive removal", {u"COM3", u"COM4"}, {u"com3", u"COM4", u"COM5"}, {"COM3", "COM4", "com3", "COM5"}},
      {"empty names count as listed", {u"", u""}, {u"COM1", u"COM2"}, {"", ""}},
      {"no device at all", {}, {u"COM1"}, {"COM1"}},
      {"trailing NULs removed", {}, {std::u16string(u"COM1\0\0", 6)}, {"COM1"}},
  };
  for (const Case& c : cases) {
    std::vector<DeviceRecord> devices;
    for (const auto& name : c.listed) devices.push_back(Port(name));
    MemoryRegistry registry;
    auto& map = registry.Key(testing::kSerialComm);
    int n = 0;
    // The value names are numbered Serial0, Serial1 and so on so that each one is distinct; only
    // the data supplies port names.
    for (const auto& name : c.map) map.Set(u"\\Device\\Serial" + Utf8ToUtf16(std::to_string(n++)), Sz(name));
    std::vector<ComPort> ports = List(PortsView(devices), registry);
    EXPECT_EQ(Names(ports), c.expected) << c.label;
  }
}

// Values are read in order, and the first bad one ends the read: not REG_SZ, an odd size, more
// than 520 bytes, or a name of 260 units. COM7 before it is kept and COM9 after it is lost.
TEST(ListSerialPorts, CompletionStopsAtTheFirstUnreadableValue) {
  struct Case {
    const char* label;
    NamedRegistryValue bad;
  } cases[] = {
      {"not REG_SZ", {u"\\Device\\Bad", RegistryValue{kRegBinary, Sz(u"COM8").data}}},
      {"odd length", {u"\\Device\\Bad", RegistryValue{kRegSz, Sz(u"COM8").data + "x"}}},
      {"data over 520 bytes", {u"\\Device\\Bad", Sz(std::u16string(260, u'C'))}},
      {"name of 260 units", {std::u16string(260, u'n'), Sz(u"COM8")}},
  };
  for (const Case& c : cases) {
    MemoryRegistry registry;
    auto& map = registry.Key(testing::kSerialComm);
    map.Set(u"\\Device\\Serial0", Sz(u"COM7"));
    map.Set(c.bad.name, c.bad.value);
    map.Set(u"\\Device\\Serial2", Sz(u"COM9"));
    EXPECT_EQ(Names(List(PortsView({}), registry)), (std::vector<std::string>{"COM7"})) << c.label;
  }

  // The limits themselves still read.
  MemoryRegistry registry;
  auto& map = registry.Key(testing::kSerialComm);
  // A 259-unit name and 259 characters of data (518 bytes plus the 2-byte terminator, 520) are the
  // largest that still read.
  map.Set(std::u16string(259, u'n'), Sz(std::u16string(259, u'C')));
  EXPECT_EQ(Names(List(PortsView({}), registry)), (std::vector<std::string>{std::string(259, 'C')}));
}

// A map that cannot be opened, or whose value count cannot be read, adds nothing, but the device
// list still comes back.
TEST(ListSerialPorts, UnreadableMapAddsNothing) {
  MemoryRegistry registry;
  auto& map = registry.Key(testing::kSerialComm);
  map.Set(u"\\Device\\Serial0", Sz(u"COM7"));
  map.value_count_fails = true;
  EXPECT_EQ(Names(List(PortsView({Port(u"COM1")}), registry)), (std::vector<std::string>{"COM1"}));
  map.value_count_fails = false;
  map.can_open = false;
  EXPECT_EQ(Names(List(PortsView({Port(u"COM1")}), registry)), (std::vector<std::string>{"COM1"}));
}

}  // namespace
}  // namespace vendoria::printer
