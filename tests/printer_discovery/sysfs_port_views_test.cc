/*
 * Checks that ReadSysfsPortViews turns a Linux sysfs tree and a BlueZ pairing store into
 * Windows-shaped device records and registry keys, and that ListPortEntries makes the expected
 * printer entries from them. FixtureTree builds both trees in a temporary folder, with the
 * class/tty, device and subsystem links the reader follows. BuildMachine fills it with USB
 * adapters, on-board and virtual ttys and RFCOMM ports. The tests then compare the entries, the
 * instance ids and parent ids of the port records, the names taken from the store, and the results
 * for empty or unreadable input.
 */
#include "shell/printer/sysfs_port_views.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "shell/printer/port_discovery.h"
#include "tests/printer_discovery/windows_views.h"
#include "tests/support/temp_dir.h"

namespace vendoria::printer {
namespace {

namespace fs = std::filesystem;

using testing::Shown;

// A sysfs tree and a BlueZ store laid out in a temporary folder, with the
// links the kernel makes: class/tty/<name> to the tty's folder, and its
// "device" link to the device that backs it.
class FixtureTree {
 public:
  // The temporary folder gets this prefix. The class/tty and store folders exist from the start,
  // so a test that adds nothing still reads a tree that is present but empty.
  FixtureTree() : base_("vendoria-sysfs") {
    EXPECT_FALSE(base_.path().empty());
    fs::create_directories(sysfs() / "class" / "tty");
    fs::create_directories(store());
  }

  fs::path sysfs() const { return fs::path(base_.path()) / "sys"; }
  fs::path store() const { return fs::path(base_.path()) / "bluetooth"; }
  SysfsPortPaths paths() const { return SysfsPortPaths{sysfs().string(), store().string()}; }

  // Writes a file (a line break is added, as sysfs attributes end).
  void Write(const fs::path& path, const std::string& text, bool newline = true) {
    // Parent folders are made first, so a caller can write a file deep in a tree that does not
    // exist yet.
    fs::create_directories(path.parent_path());
    // Binary mode keeps the bytes as given. Paired passes newline=false, so an info file ends
    // exactly as its text does.
    std::ofstream(path, std::ios::binary) << text << (newline ? "\n" : "");
  }

  // A USB device below devices/; num_interfaces is written as the kernel does ("%2d").
  fs::path UsbDevice(const std::string& path, const std::string& vid, const std::string& pid, int num_interfaces,
                     const std::optional<std::string>& serial = std::nullopt,
                     const std::optional<std::string>& manufacturer = std::nullopt,
                     const std::optional<std::string>& product = std::nullopt) {
    fs::path dir = sysfs() / "devices" / path;
    Write(dir / "idVendor", vid);
    Write(dir / "idProduct", pid);
    char count[8];
    // "%2d" pads to two characters, so one interface is written as a space then 1. The reader must
    // accept that leading space.
    std::snprintf(count, sizeof count, "%2d", num_interfaces);
    Write(dir / "bNumInterfaces", count);
    // An absent string leaves no file at all. This is how the 1-4 adapter gets an instance id from
    // its folder name, and how 1-5 gets no manufacturer text.
    if (serial) Write(dir / "serial", *serial);
    if (manufacturer) Write(dir / "manufacturer", *manufacturer);
    if (product) Write(dir / "product", *product);
    return dir;
  }

  // Marks a folder as a USB interface. The number is kept as text, such as 00.
  void UsbInterface(const std::string& path, const std::string& number) {
    Write(sysfs() / "devices" / path / "bInterfaceNumber", number);
  }

  // A tty backed by the device at devices/<device> (none when empty), with
  // the given attributes.
  fs::path Tty(const std::string& name, const std::string& device,
               const std::vector<std::pair<std::string, std::string>>& attributes = {}) {
    // A tty with no backing device goes under devices/virtual/tty, as tty0, console and rfcomm1 do
    // below.
    fs::path dir = device.empty() ? sysfs() / "devices" / "virtual" / "tty" / name
                                  : sysfs() / "devices" / device / "tty" / name;
    fs::create_directories(dir);
    fs::create_symlink(dir, sysfs() / "class" / "tty" / name);
    // Only backed ttys get a device link. It points at devices/<device>, which is the interface
    // itself for ttyACM0 and a folder below the interface for the ttyUSB ports.
    if (!device.empty()) fs::create_symlink(sysfs() / "devices" / device, dir / "device");
    for (const auto& [attr, value] : attributes) Write(dir / attr, value);
    return dir;
  }

  // Links devices/<device>/subsystem to bus/<bus>. Here it is used for the pnp parent of ttyS0.
  void Subsystem(const std::string& device, const std::string& bus) {
    fs::create_directories(sysfs() / "bus" / bus);
    fs::create_symlink(sysfs() / "bus" / bus, sysfs() / "devices" / device / "subsystem");
  }

  // One info file per adapter address and device address, written without an added line break.
  void Paired(const std::string& adapter, const std::string& device, const std::string& info) {
    Write(store() / adapter / device / "info", info, false);
  }

 private:
  vendoria::testing::TempDir base_;
};

// Lists entries the same way real data is listed, starting from the registry's root key.
std::vector<PrinterEntry> EntriesOf(const SysfsPortViews& views) {
  return ListPortEntries(views.devices, *views.registry.Root());
}

// A machine with USB adapters (single-interface and composite), an on-board
// UART, a serial-core line without one, virtual ttys and RFCOMM ports.
void BuildMachine(FixtureTree* t) {
  // The root hub is itself a USB device. The expected records show its VID, PID and serial as the
  // parent id of every adapter below it.
  const std::string hub = "pci0000:00/0000:00:14.0/usb1";
  t->UsbDevice(hub, "1d6b", "0003", 1, "0000:00:14.0", "Linux Foundation", "xHCI Host Controller");
  t->UsbDevice(hub + "/1-2", "0403", "6001", 1, "A5XK3RJT", "FTDI", "FT232R USB UART");
  t->UsbInterface(hub + "/1-2/1-2:1.0", "00");
  t->Tty("ttyUSB0", hub + "/1-2/1-2:1.0/ttyUSB0");
  // Two interfaces make the Arduino composite. Its instance id gains MI_00 and ends with the
  // interface folder name 1-3:1.0, and its parent id is the USB device with its serial.
  t->UsbDevice(hub + "/1-3", "2341", "0043", 2, "85036313530351D0B1A1", "Arduino (www.arduino.cc)", "Arduino Uno");
  t->UsbInterface(hub + "/1-3/1-3:1.0", "00");
  t->UsbInterface(hub + "/1-3/1-3:1.1", "01");
  t->Tty("ttyACM0", hub + "/1-3/1-3:1.0");
  // No serial file, so the instance id falls back to the device folder name:
  // USB\VID_1A86&PID_7523\1-4.
  t->UsbDevice(hub + "/1-4", "1a86", "7523", 1, std::nullopt, std::nullopt, "USB Serial");
  t->UsbInterface(hub + "/1-4/1-4:1.0", "00");
  t->Tty("ttyUSB2", hub + "/1-4/1-4:1.0/ttyUSB2");
  // No strings at all. The entry is named just USB and the record has no manufacturer text.
  t->UsbDevice(hub + "/1-5", "067b", "2303", 1);
  t->UsbInterface(hub + "/1-5/1-5:1.0", "00");
  // The expected lists put ttyUSB10 after ttyUSB2, which plain byte order would not.
  t->Tty("ttyUSB10", hub + "/1-5/1-5:1.0/ttyUSB10");

  // The instance id comes from the device folder name, giving PNP\00:01, not from the contents of
  // this id file.
  t->Write(t->sysfs() / "devices" / "pnp0" / "00:01" / "id", "PNP0501");
  t->Subsystem("pnp0/00:01", "pnp");
  // ttyS0, with type 4, appears in both lists. ttyS1 with type 0, and the virtual tty0 and
  // console, appear in neither.
  t->Tty("ttyS0", "pnp0/00:01", {{"type", "4"}});
  t->Write(t->sysfs() / "devices" / "platform" / "serial8250" / "driver_override", "(null)");
  t->Tty("ttyS1", "platform/serial8250", {{"type", "0"}});
  t->Tty("tty0", "");
  t->Tty("console", "");

  t->Write(t->sysfs() / "devices" / "virtual" / "bluetooth" / "hci0" / "type", "Primary");
  // The address and channel make the Bluetooth instance id. Colons are dropped and the channel is
  // padded: 00:11:22:AA:BB:CC on channel 1 gives 001122AABBCC_C00000001.
  t->Tty("rfcomm0", "virtual/bluetooth/hci0", {{"address", "00:11:22:AA:BB:CC"}, {"channel", "1"}});
  // rfcomm1 has no device behind it. It is absent from the port records, yet it is listed as an
  // entry with the default name.
  t->Tty("rfcomm1", "", {{"address", "A0:B0:C0:D0:E0:F0"}, {"channel", "3"}});
  // rfcomm2 gets a port record but no entry.
  t->Tty("rfcomm2", "virtual/bluetooth/hci0", {{"address", "00:00:00:00:00:00"}, {"channel", "2"}});

  // The same device is paired on two adapters. The expected name comes from this adapter's file,
  // with its trailing spaces trimmed.
  t->Paired("11:22:33:44:55:66", "00:11:22:AA:BB:CC",
            "[General]\nName=Star SM-L200  \nClass=0x040680\n\n[LinkKey]\nKey=0123\n");
  t->Paired("77:77:77:77:77:77", "00:11:22:AA:BB:CC", "[General]\nName=Second adapter\n");
  // A settings file and a cache/info file sit beside the device folders. Neither name ends up in
  // the entries.
  t->Write(t->store() / "11:22:33:44:55:66" / "settings", "[General]\nDiscoverable=false");
  t->Write(t->store() / "11:22:33:44:55:66" / "cache" / "info", "[General]\nName=Not a device");
}

TEST(SysfsPortViews, EntriesOfAFixtureMachine) {
  FixtureTree tree;
  BuildMachine(&tree);
  // Entries from port records follow the record order. rfcomm1, known only from the serial-port
  // map, comes last.
  EXPECT_EQ(Shown(EntriesOf(ReadSysfsPortViews(tree.paths()))),
            (std::vector<std::string>{
                "bluetooth|Star SM-L200 (/dev/rfcomm0)|serial:/dev/rfcomm0",
                "usb|Arduino Uno (/dev/ttyACM0)|serial:/dev/ttyACM0",
                "serial|Port /dev/ttyS0|serial:/dev/ttyS0",
                "usb|FT232R USB UART (/dev/ttyUSB0)|serial:/dev/ttyUSB0",
                "usb|USB Serial (/dev/ttyUSB2)|serial:/dev/ttyUSB2",
                "usb|USB (/dev/ttyUSB10)|serial:/dev/ttyUSB10",
                // No device backs it: known only to the serial-port map.
                "bluetooth|Imprimante Bluetooth (/dev/rfcomm1)|serial:/dev/rfcomm1",
            }));
}

TEST(SysfsPortViews, DeviceIdsInTheWindowsForm) {
  FixtureTree tree;
  BuildMachine(&tree);
  SysfsPortViews views = ReadSysfsPortViews(tree.paths());
  // .at throws if the Ports class is missing. has_value tells an unread list apart from an empty
  // one.
  const auto& devices = views.devices.devices.at(std::string(kPortsClassGuid));
  ASSERT_TRUE(devices.has_value());

  struct Seen {
    std::string port, id, parent;
  };
  std::vector<Seen> seen;
  for (const DeviceRecord& d : *devices) {
    ASSERT_TRUE(d.port_name && d.instance_id);
    EXPECT_EQ(d.problem, 0u);
    // port_name holds the UTF-16LE bytes of a REG_SZ value including its terminator, so the
    // decoded text ends with a NUL character.
    seen.push_back({Utf16ToUtf8(Utf16FromLeBytes(d.port_name->data)), Utf16ToUtf8(*d.instance_id),
                    d.parent_id ? Utf16ToUtf8(*d.parent_id) : "-"});
  }
  const std::string spp = "BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&0000\\";
  // The length arguments keep that NUL in the strings. /dev/rfcomm0 is 12 characters, so the
  // length is 13.
  std::vector<Seen> expected = {
      {std::string("/dev/rfcomm0\0", 13), spp + "RFCOMM0&0&001122AABBCC_C00000001", "-"},
      {std::string("/dev/rfcomm2\0", 13), spp + "RFCOMM2&0&000000000000_C00000002", "-"},
      {std::string("/dev/ttyACM0\0", 13), "USB\\VID_2341&PID_0043&MI_00\\1-3:1.0",
       "USB\\VID_2341&PID_0043\\85036313530351D0B1A1"},
      {std::string("/dev/ttyS0\0", 11), "PNP\\00:01", "-"},
      {std::string("/dev/ttyUSB0\0", 13), "USB\\VID_0403&PID_6001\\A5XK3RJT", "USB\\VID_1D6B&PID_0003\\0000:00:14.0"},
      {std::string("/dev/ttyUSB2\0", 13), "USB\\VID_1A86&PID_7523\\1-4", "USB\\VID_1D6B&PID_0003\\0000:00:14.0"},
      {std::string("/dev/ttyUSB10\0", 14), "USB\\VID_067B&PID_2303\\1-5", "USB\\VID_1D6B&PID_0003\\0000:00:14.0"},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].port, expected[i].port) << i;
    EXPECT_EQ(seen[i].id, expected[i].id) << i;
    EXPECT_EQ(seen[i].parent, expected[i].parent) << i;
  }

  // The USB adapters' strings as their manufacturer and friendly-name texts.
  const DeviceRecord& ftdi = (*devices)[4];
  // Index 4 is ttyUSB0 in the order checked above. Index 6 is ttyUSB10, whose adapter has no
  // manufacturer file.
  EXPECT_EQ(device_text_property(ftdi, kSpdrpMfg), "FTDI");
  EXPECT_EQ(device_text_property(ftdi, kSpdrpFriendlyName), "FT232R USB UART");
  EXPECT_EQ(device_text_property((*devices)[6], kSpdrpMfg), std::nullopt);
}

TEST(SysfsPortViews, StoredBluetoothNames) {
  struct Case {
    const char* label;
    std::optional<std::string> info;  // nullopt: the device is not in the store
    std::string shown;
  } cases[] = {
      {"name with trailing spaces", "[General]\nName=TM-P20   \n", "TM-P20"},
      {"Name, not Alias", "[General]\nAlias=Kitchen\nName=TM-P20\n", "TM-P20"},
      {"key-file escapes", "[General]\nName=\\sCaisse\\s2\\\\A\n", "Caisse 2\\A"},
      {"line ends with CR LF", "[General]\r\nName=TM-P20\r\n", "TM-P20"},
      {"invalid UTF-8", "[General]\nName=Caf\xFF\n", "Caf\xEF\xBF\xBD"},
      {"Name in another group only", "[LinkKey]\nName=Wrong\n[General]\nClass=0x1f00\n", "Imprimante Bluetooth"},
      {"blank name", "[General]\nName=   \n", "Imprimante Bluetooth"},
      {"not paired here", std::nullopt, "Imprimante Bluetooth"},
  };
  // Each case builds a fresh tree with one rfcomm port, so nothing carries over between cases.
  for (const Case& c : cases) {
    FixtureTree tree;
    tree.Write(tree.sysfs() / "devices" / "virtual" / "bluetooth" / "hci0" / "type", "Primary");
    // The sysfs address is lowercase while the store folder is uppercase. The cases that show a
    // stored name prove the lookup still matches.
    tree.Tty("rfcomm0", "virtual/bluetooth/hci0", {{"address", "00:11:22:aa:bb:cc"}, {"channel", "1"}});
    if (c.info) tree.Paired("11:22:33:44:55:66", "00:11:22:AA:BB:CC", *c.info);
    std::vector<PrinterEntry> entries = EntriesOf(ReadSysfsPortViews(tree.paths()));
    ASSERT_EQ(entries.size(), 1u) << c.label;
    EXPECT_EQ(entries[0].name, c.shown + " (/dev/rfcomm0)") << c.label;
    EXPECT_EQ(entries[0].kind, "bluetooth") << c.label;
  }
}

TEST(SysfsPortViews, NothingToRead) {
  FixtureTree tree;
  // A tree with no ttys, and paths that do not exist at all, both give no entries rather than a
  // failure.
  EXPECT_TRUE(EntriesOf(ReadSysfsPortViews(tree.paths())).empty());
  EXPECT_TRUE(
      EntriesOf(ReadSysfsPortViews({(tree.sysfs() / "missing").string(), (tree.store() / "missing").string()})).empty());

  // An RFCOMM port whose address cannot be read is a plain port; without a
  // device behind it, it is no port at all.
  tree.Write(tree.sysfs() / "devices" / "virtual" / "bluetooth" / "hci0" / "type", "Primary");
  // A device backs this port, so an unreadable address makes it a plain serial entry.
  tree.Tty("rfcomm0", "virtual/bluetooth/hci0", {{"address", "garbage"}});
  // This address is one byte short and no device backs the port, so it gives no entry.
  tree.Tty("rfcomm1", "", {{"address", "00:11:22:AA:BB"}});
  EXPECT_EQ(Shown(EntriesOf(ReadSysfsPortViews(tree.paths()))),
            (std::vector<std::string>{"serial|Port /dev/rfcomm0|serial:/dev/rfcomm0"}));
}

TEST(SysfsPortViews, ThisMachine) {
  // Whatever this machine has, every entry is a serial device path.
  for (const PrinterEntry& entry : ListPortEntries()) {
    // The default call reads this machine's own tree. Only the address form is checked, since the
    // ports vary from machine to machine.
    EXPECT_EQ(entry.address.rfind("serial:/dev/", 0), 0u) << entry.address;
  }
}

}  // namespace
}  // namespace vendoria::printer
