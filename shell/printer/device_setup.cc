/*
 * MemoryDeviceSetup answers the DeviceSetup queries from its two public maps, reporting results
 * the way the fixed-room calls do.
 */
#include "shell/printer/device_setup.h"

#include <algorithm>

namespace vendoria::printer {

bool MemoryDeviceSetup::ClassGuidsFromName(std::u16string_view class_name, size_t room,
                                           std::vector<std::string>* guids, size_t* reported) const {
  guids->clear();
  *reported = 0;
  auto it = classes.find(std::u16string(class_name));
  if (it == classes.end()) return true;
  if (it->second.lookup_fails) return false;
  const std::vector<std::string>& all = it->second.guids;
  // Example: room 1 with three GUIDs copies one GUID and sets *reported to 3, so callers can see
  // the room was short.
  guids->assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(room, all.size())));
  *reported = all.size();
  return true;
}

std::optional<std::vector<DeviceRecord>> MemoryDeviceSetup::PresentDevices(const std::string& guid) const {
  auto it = devices.find(guid);
  // An absent GUID gives an empty list, not nullopt.
  if (it == devices.end()) return std::vector<DeviceRecord>{};
  return it->second;
}

}  // namespace vendoria::printer
