// A small view of the device set-up data that serial-port enumeration reads,
// shaped like the Windows device set-up interface and configuration manager:
// device classes named by GUID, and for each present device of a class its
// status, the "PortName" of its hardware key, its instance id in the Windows
// form ("USB\VID_0403&PID_6001\A123"), its parent's id and its registry
// properties.
//
// Records carry whole texts and values; the enumeration applies the fixed
// buffer sizes of the calls they stand for.
//
// MemoryDeviceSetup is the in-memory implementation: tests build records in
// it directly, and the Linux side fills one from sysfs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/printer/registry_view.h"

namespace vendoria::printer {

// Device registry property codes.
inline constexpr uint32_t kSpdrpHardwareId = 0x01;
inline constexpr uint32_t kSpdrpMfg = 0x0B;
inline constexpr uint32_t kSpdrpFriendlyName = 0x0C;

// Class GUIDs of the two device classes that hold serial ports.
inline constexpr std::string_view kPortsClassGuid = "{4d36e978-e325-11ce-bfc1-08002be10318}";
inline constexpr std::string_view kModemClassGuid = "{4d36e96d-e325-11ce-bfc1-08002be10318}";

// One present device of a class.
struct DeviceRecord {
  // The device node's problem number; nullopt when its status cannot be had.
  std::optional<uint32_t> problem = 0;
  // The "PortName" value of the device's hardware key; nullopt when the key
  // cannot be opened or holds no such value.
  std::optional<RegistryValue> port_name;
  // The device instance id; nullopt when it cannot be had.
  std::optional<std::u16string> instance_id;
  // The parent device's id; nullopt when there is no parent or its id
  // cannot be had.
  std::optional<std::u16string> parent_id;
  // Registry properties by code (kSpdrp…); a missing code cannot be read.
  std::map<uint32_t, RegistryValue> properties;
};

class DeviceSetup {
 public:
  virtual ~DeviceSetup() = default;

  // The GUIDs of the device class named `class_name`, with room for `room`
  // of them: false when the lookup fails; otherwise the first min(room,
  // count) GUIDs go to *guids and the class's count to *reported.
  virtual bool ClassGuidsFromName(std::u16string_view class_name, size_t room,
                                  std::vector<std::string>* guids, size_t* reported) const = 0;
  // The present devices of the class `guid`, in set-up index order; nullopt
  // when the device set cannot be had.
  virtual std::optional<std::vector<DeviceRecord>> PresentDevices(const std::string& guid) const = 0;
};

class MemoryDeviceSetup : public DeviceSetup {
 public:
  struct DeviceClass {
    std::vector<std::string> guids;
    bool lookup_fails = false;
  };

  // Class names to their GUIDs; a name missing here has none.
  std::map<std::u16string, DeviceClass> classes;
  // GUIDs to their present devices; nullopt: the set cannot be had. A GUID
  // missing here has no device.
  std::map<std::string, std::optional<std::vector<DeviceRecord>>> devices;

  bool ClassGuidsFromName(std::u16string_view class_name, size_t room, std::vector<std::string>* guids,
                          size_t* reported) const override;
  std::optional<std::vector<DeviceRecord>> PresentDevices(const std::string& guid) const override;
};

}  // namespace vendoria::printer
