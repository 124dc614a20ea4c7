// The default window icon: RGBA pixels loaded from the icons that ship in
// the executable.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vendoria::app {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // 4 bytes a pixel: red, green, blue, alpha; rows top to bottom
};

// Loads the program's icon at the system's large-icon size; nullopt when it
// cannot be loaded (start-up goes on without one).
std::optional<RgbaImage> LoadDefaultWindowIcon();

}  // namespace vendoria::app
