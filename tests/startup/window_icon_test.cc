/*
 * Tests how icon images become RGBA window icons. IconBitmapsToRgba turns a BGRA colour bitmap
 * plus an optional mask into RGBA, and LargeIconSize and PickIconImage choose the target size and
 * the embedded PNG to start from. LoadWindowIcon decodes and converts the PNGs built into the
 * program. Bad input yields an error Result or no image rather than a partial one.
 */
#include "shell/app/window_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vendoria::app {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(IconBitmapsToRgbaTest, AlphaMaskAndByteOrder) {
  struct Case {
    const char* name;
    int width;
    int height;
    Bytes colour;
    std::optional<Bytes> mask;
    Bytes want;
  };
  // Colour bytes arrive as B,G,R,A and leave as R,G,B,A. Only when every alpha byte is 0 is the
  // mask read, four bytes per pixel with the first one deciding: {0,9,9,9} gives 255, {1,0,0,0}
  // gives 0, and pixels past the mask's end keep alpha 0.
  const Case cases[] = {
      {"alpha present: only blue and red swap, the mask is not read",
       2, 1, {1, 2, 3, 4, 10, 20, 30, 0}, std::nullopt, {3, 2, 1, 4, 30, 20, 10, 0}},
      {"every alpha 0: mask 0 is opaque, any other mask value transparent",
       3, 1, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}, Bytes{0, 9, 9, 9, 1, 0, 0, 0, 255, 255, 255, 0},
       {3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 0}},
      {"mask shorter than the colour bitmap: the rest keeps alpha 0",
       2, 1, {1, 2, 3, 0, 4, 5, 6, 0}, Bytes{0, 0, 0, 0}, {3, 2, 1, 255, 6, 5, 4, 0}},
      {"mask longer than the colour bitmap (a monochrome-style double mask)",
       1, 1, {1, 2, 3, 0}, Bytes{0, 0, 0, 0, 255, 255, 255, 255}, {3, 2, 1, 255}},
      {"rows stay top to bottom",
       1, 2, {1, 2, 3, 9, 4, 5, 6, 8}, std::nullopt, {3, 2, 1, 9, 6, 5, 4, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<RgbaImage> r = IconBitmapsToRgba({c.width, c.height, c.colour, c.mask});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().width, c.width);
    EXPECT_EQ(r.value().height, c.height);
    EXPECT_EQ(r.value().pixels, c.want);
  }
}

TEST(IconBitmapsToRgbaTest, Failures) {
  struct Case {
    IconBitmaps in;
    const char* error;
  };
  // A missing colour bitmap, all-zero alpha with no mask, a colour length other than
  // width*height*4 (2x1 needs 8 bytes, not 4) and a 0x0 size each give their own error text.
  const Case cases[] = {
      {{1, 1, std::nullopt, Bytes{0, 0, 0, 0}}, "monochrome icons are not supported"},
      {{1, 1, Bytes{1, 2, 3, 0}, std::nullopt}, "icon mask unreadable"},
      {{2, 1, Bytes{1, 2, 3, 4}, std::nullopt}, "icon bitmap of the wrong size"},
      {{0, 0, Bytes{}, std::nullopt}, "empty icon"},
  };
  for (const Case& c : cases) {
    Result<RgbaImage> r = IconBitmapsToRgba(c.in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(WindowIconSizeTest, LargeIconSizeAndImageChoice) {
  // Sizes of zero or below fall back to 32; positive sizes pass through unchanged.
  EXPECT_EQ(LargeIconSize(0), 32);
  EXPECT_EQ(LargeIconSize(-5), 32);
  EXPECT_EQ(LargeIconSize(48), 48);
  struct Case {
    int size;
    int picked;
  };
  // The smallest embedded size at least as large as asked is picked, else the largest: 20 gives
  // 24, 100 gives 256 because 64 is too small, and 512 falls back to 256.
  for (Case c : {Case{16, 16}, Case{32, 32}, Case{1, 16}, Case{20, 24}, Case{40, 48}, Case{100, 256},
                 Case{256, 256}, Case{512, 256}}) {
    const EmbeddedIcon* icon = PickIconImage(EmbeddedIcons(), c.size);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->size, c.picked) << c.size;
  }
  EXPECT_EQ(PickIconImage({}, 32), nullptr);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(EmbeddedIconsTest, ExecutableCarriesTheShippedPngFiles) {
  const char* source = VENDORIA_TREE;
  std::vector<int> sizes;
  for (const EmbeddedIcon& icon : EmbeddedIcons()) {
    sizes.push_back(icon.size);
    // Each embedded image must match icon-<size>.png in the source tree byte for byte.
    Bytes file = ReadFile(std::string(source) + "/shell/app/icons/icon-" + std::to_string(icon.size) + ".png");
    EXPECT_EQ(Bytes(icon.data, icon.data + icon.length), file) << icon.size;
  }
  // The shipped sizes in ascending order; the PickIconImage cases above rely on exactly this set.
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

uint8_t AlphaAt(const RgbaImage& image, int x, int y) {
  // Alpha is the fourth byte of pixel (x, y) in row-major RGBA; y is widened first so the offset
  // is computed in size_t.
  return image.pixels[(static_cast<size_t>(y) * image.width + x) * 4 + 3];
}

TEST(LoadWindowIconTest, LoadsTheProgramsIconAtTheLargeIconSize) {
  // 20 is not an embedded size: the 24 image is picked, yet the result must be 20 pixels wide, and
  // 0 must come out at 32.
  for (int reported : {0, 32, 48, 256, 20}) {
    SCOPED_TRACE(reported);
    std::optional<RgbaImage> image = LoadWindowIcon(EmbeddedIcons(), reported);
    ASSERT_TRUE(image.has_value());
    const int size = LargeIconSize(reported);
    EXPECT_EQ(image->width, size);
    EXPECT_EQ(image->height, size);
    ASSERT_EQ(image->pixels.size(), static_cast<size_t>(size) * size * 4);
    EXPECT_EQ(AlphaAt(*image, 0, 0), 0);  // rounded corner
    EXPECT_EQ(AlphaAt(*image, size / 2, size / 8), 255);
    // The background is blue: blue well above red once the bytes are RGBA.
    const uint8_t* p = &image->pixels[(static_cast<size_t>(size / 8) * size + size / 2) * 4];
    // Bytes 0 and 2 are red and blue in RGBA; a missing swap would put the blue value in byte 0
    // and fail this.
    EXPECT_GT(p[2], p[0] + 60);
  }
  std::optional<RgbaImage> image = LoadDefaultWindowIcon();
  ASSERT_TRUE(image.has_value());
  // The default icon goes through the same fallback from the size the system reports.
  EXPECT_EQ(image->width, LargeIconSize(SystemLargeIconSize()));
}

TEST(LoadWindowIconTest, MissingOrUnreadableIconLeavesNone) {
  // Starts like a PNG signature but stops short, so decoding fails; a zero length and an empty
  // list likewise yield no image.
  static const unsigned char kGarbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  const EmbeddedIcon broken[] = {{32, kGarbage, sizeof(kGarbage)}};
  const EmbeddedIcon empty_bytes[] = {{32, kGarbage, 0}};
  EXPECT_FALSE(LoadWindowIcon({}, 32).has_value());
  EXPECT_FALSE(LoadWindowIcon(broken, 32).has_value());
  EXPECT_FALSE(LoadWindowIcon(empty_bytes, 32).has_value());
}

TEST(LoadWindowIconTest, ImageWithoutAlphaChannelIsOpaqueThroughTheMask) {
  // A 2x2 RGB pixbuf with no alpha channel, saved as PNG, stands in for an icon without
  // transparency.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
  gdk_pixbuf_fill(pixbuf, 0x11223300);
  gchar* png = nullptr;
  gsize length = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &png, &length, "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  const EmbeddedIcon icon[] = {{2, reinterpret_cast<const unsigned char*>(png), length}};
  // Decoded without alpha, the colour bitmap holds 0 in its alpha bytes (the first is checked), so
  // LoadWindowIcon can reach 255 only through the mask.
  Result<IconBitmaps> bitmaps = DecodeIconImage(icon[0], 2, 2);
  std::optional<RgbaImage> image = LoadWindowIcon(icon, 2);
  // Freed only after both calls, since the icon entry points into this buffer.
  g_free(png);
  ASSERT_TRUE(bitmaps.ok());
  EXPECT_EQ((*bitmaps.value().colour)[3], 0);
  ASSERT_TRUE(image.has_value());
  // The fill colour 0x112233 in every pixel, fully opaque.
  EXPECT_EQ(image->pixels, (Bytes{0x11, 0x22, 0x33, 255, 0x11, 0x22, 0x33, 255, 0x11, 0x22, 0x33, 255, 0x11,
                                  0x22, 0x33, 255}));
}

}  // namespace
}  // namespace vendoria::app
