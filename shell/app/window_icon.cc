/*
 * Picks the embedded PNG image that best fits the system's large-icon size and has the system
 * layer decode it and scale it to that size. The resulting colour and mask bitmaps are then turned
 * into RGBA pixels, and every failure yields no icon.
 */
#include "shell/app/window_icon.h"

#include <algorithm>
#include <utility>

namespace vendoria::app {
namespace {

#include "shell/app/icons/embedded_icons.inc"

}  // namespace

std::span<const EmbeddedIcon> EmbeddedIcons() { return kEmbeddedIcons; }

Result<RgbaImage> IconBitmapsToRgba(IconBitmaps bitmaps) {
  if (!bitmaps.colour) return Result<RgbaImage>::Error("monochrome icons are not supported");
  if (bitmaps.width <= 0 || bitmaps.height <= 0) return Result<RgbaImage>::Error("empty icon");
  // Pixels are converted in place in the moved-in bitmap and then moved into the result; a 2×2
  // icon needs exactly 16 bytes.
  std::vector<uint8_t>& px = *bitmaps.colour;
  const size_t count = static_cast<size_t>(bitmaps.width) * static_cast<size_t>(bitmaps.height);
  if (px.size() != count * 4) return Result<RgbaImage>::Error("icon bitmap of the wrong size");

  bool no_alpha = true;
  // The scan stops at the first non-zero alpha, so a single such byte keeps the colour bitmap's
  // own alpha for every pixel.
  for (size_t i = 0; i < count && no_alpha; ++i) no_alpha = px[4 * i + 3] == 0;
  if (no_alpha) {
    if (!bitmaps.mask) return Result<RgbaImage>::Error("icon mask unreadable");
    const std::vector<uint8_t>& mask = *bitmaps.mask;
    // When the mask is shorter, the pixels past its end keep alpha 0.
    const size_t both = std::min(count, mask.size() / 4);
    for (size_t i = 0; i < both; ++i) px[4 * i + 3] = mask[4 * i] == 0 ? 255 : 0;
  }
  // Converts BGRA to RGBA: the bytes 10, 20, 30, a become 30, 20, 10, a.
  for (size_t i = 0; i < count; ++i) std::swap(px[4 * i], px[4 * i + 2]);

  RgbaImage image;
  image.width = bitmaps.width;
  image.height = bitmaps.height;
  image.pixels = std::move(px);
  return image;
}

int LargeIconSize(int reported) { return reported > 0 ? reported : 32; }

const EmbeddedIcon* PickIconImage(std::span<const EmbeddedIcon> icons, int size) {
  const EmbeddedIcon* larger = nullptr;
  const EmbeddedIcon* largest = nullptr;
  for (const EmbeddedIcon& icon : icons) {
    if (icon.size == size) return &icon;
    // With sizes 16, 24, 32, 48, 64 and 256, a request for 40 picks 48 and one for 300 falls back
    // to 256; among equal sizes the first one wins.
    if (icon.size > size && (!larger || icon.size < larger->size)) larger = &icon;
    if (!largest || icon.size > largest->size) largest = &icon;
  }
  return larger ? larger : largest;
}

std::optional<RgbaImage> LoadWindowIcon(std::span<const EmbeddedIcon> icons, int reported_size) {
  const int size = LargeIconSize(reported_size);
  const EmbeddedIcon* image = PickIconImage(icons, size);
  if (!image) return std::nullopt;
  Result<IconBitmaps> bitmaps = DecodeIconImage(*image, size, size);
  if (!bitmaps.ok()) return std::nullopt;
  Result<RgbaImage> rgba = IconBitmapsToRgba(std::move(bitmaps).value());
  if (!rgba.ok()) return std::nullopt;
  return std::move(rgba).value();
}

std::optional<RgbaImage> LoadDefaultWindowIcon() { return LoadWindowIcon(EmbeddedIcons(), SystemLargeIconSize()); }

}  // namespace vendoria::app
