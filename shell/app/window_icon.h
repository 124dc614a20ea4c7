// The default window icon: RGBA pixels loaded from the icons that ship in
// the executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "shell/common/status.h"

namespace vendoria::app {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // 4 bytes a pixel: red, green, blue, alpha; rows top to bottom
};

// Loads the program's icon at the system's large-icon size; nullopt when it
// cannot be loaded (start-up goes on without one).
std::optional<RgbaImage> LoadDefaultWindowIcon();

// One image of an icon: its square size and its PNG bytes.
struct EmbeddedIcon {
  int size;
  const unsigned char* data;
  size_t length;
};

// The images compiled into the executable: 16, 24, 32, 48, 64 and 256 pixels.
std::span<const EmbeddedIcon> EmbeddedIcons();

// An icon as the system hands it over: the colour bitmap in blue-green-red-
// alpha order and the mask bitmap (a pixel whose first byte is 0 is opaque),
// both top-down with 4 bytes a pixel. Either may be missing.
struct IconBitmaps {
  int width = 0;
  int height = 0;
  std::optional<std::vector<uint8_t>> colour;
  std::optional<std::vector<uint8_t>> mask;
};

// Turns the bitmaps into RGBA pixels: when every alpha byte of the colour
// bitmap is 0 the alpha comes from the mask (255 where the mask's first byte
// is 0, else 0, for the pixels both bitmaps have), then blue and red swap.
// Fails without a colour bitmap ("monochrome icons are not supported"), with
// a colour bitmap of the wrong size, and when the mask is needed but missing.
Result<RgbaImage> IconBitmapsToRgba(IconBitmaps bitmaps);

// The size to load at: the system's large-icon size, 32 when it reports 0 or
// less.
int LargeIconSize(int reported);

// The image of `icons` to scale to `size`: the one of that size, else the
// smallest larger one, else the largest; nullptr when `icons` is empty.
const EmbeddedIcon* PickIconImage(std::span<const EmbeddedIcon> icons, int size);

// Loads `icons` at the large-icon size derived from `reported_size`; nullopt
// on any failure.
std::optional<RgbaImage> LoadWindowIcon(std::span<const EmbeddedIcon> icons, int reported_size);

// System layer (window_icon_linux.cc) -------------------------------------

// The system's large-icon size in pixels, or 0 when it has none.
int SystemLargeIconSize();

// Decodes one image and scales it to `width` × `height`, handing it over as
// the system would.
Result<IconBitmaps> DecodeIconImage(const EmbeddedIcon& image, int width, int height);

}  // namespace vendoria::app
