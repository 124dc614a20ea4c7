// Fills the device set-up and registry views that port discovery reads from
// this machine's own sources: the tty devices in sysfs, the RFCOMM ports
// bound to Bluetooth devices, and BlueZ's stored device names.
//
// What the views then hold:
// - one device class "Ports" (and an empty "Modem"), whose devices are the
//   ttys backed by a device (a serial-core port must have a UART, type not
//   0), in name order with numbers compared by value; "PortName" is the
//   device path (/dev/ttyUSB0);
// - device ids in the Windows form: "USB\VID_0403&PID_6001\<serial>" for a
//   port of a single-interface USB device, "USB\VID_…&PID_…&MI_01\<if>" with
//   the USB device as parent for one interface of a composite device,
//   "BTHENUM\{00001101-…}_LOCALMFG&0000\<instance>" for an RFCOMM port, and
//   "<SUBSYSTEM>\<device>" otherwise; a USB port's manufacturer and product
//   strings as its SPDRP_MFG and SPDRP_FRIENDLYNAME properties;
// - HARDWARE\DEVICEMAP\SERIALCOMM: one value per serial tty, RFCOMM ports
//   that no device backs included;
// - BTHENUM: one serial-port-profile instance per RFCOMM port with a remote
//   address, named "RFCOMM<n>&0&<address>_C<channel>";
// - BTHPORT\Parameters\Devices\<address>: one key per device in BlueZ's
//   store, its "Name" the raw bytes of the info file's Name= and a NUL.
#pragma once

#include <string>

#include "shell/printer/device_setup.h"
#include "shell/printer/registry_view.h"

namespace vendoria::printer {

struct SysfsPortPaths {
  std::string sysfs_root = "/sys";
  std::string bluetooth_store = "/var/lib/bluetooth";
};

struct SysfsPortViews {
  MemoryDeviceSetup devices;
  MemoryRegistry registry;
};

// Reads afresh; what cannot be read is left out.
SysfsPortViews ReadSysfsPortViews(const SysfsPortPaths& paths);

}  // namespace vendoria::printer
