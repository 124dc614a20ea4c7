// The window icon's system layer on Linux: GTK's icon sizes and GdkPixbuf's
// PNG decoder.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "shell/app/gobject_ptr_linux.h"
#include "shell/app/window_icon.h"

namespace vendoria::app {
namespace {

using PixbufPtr = GPtr<GdkPixbuf>;
using LoaderPtr = GPtr<GdkPixbufLoader>;

}  // namespace

int SystemLargeIconSize() {
  // The drag-and-drop size is GTK's counterpart of a window's large icon.
  int width = 0;
  int height = 0;
  if (!gtk_icon_size_lookup(GTK_ICON_SIZE_DND, &width, &height)) return 0;
  return width;
}

Result<IconBitmaps> DecodeIconImage(const EmbeddedIcon& image, int width, int height) {
  if (width <= 0 || height <= 0) return Result<IconBitmaps>::Error("empty icon");
  LoaderPtr loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return Result<IconBitmaps>::Error("no PNG decoder");
  GError* error = nullptr;
  bool written = gdk_pixbuf_loader_write(loader.get(), image.data, image.length, &error);
  g_clear_error(&error);
  bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
  g_clear_error(&error);
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!written || !closed || !decoded) return Result<IconBitmaps>::Error("icon image unreadable");

  PixbufPtr scaled;
  if (gdk_pixbuf_get_width(decoded) == width && gdk_pixbuf_get_height(decoded) == height) {
    scaled.reset(GDK_PIXBUF(g_object_ref(decoded)));
  } else {
    scaled.reset(gdk_pixbuf_scale_simple(decoded, width, height, GDK_INTERP_HYPER));
  }
  if (!scaled || gdk_pixbuf_get_bits_per_sample(scaled.get()) != 8) {
    return Result<IconBitmaps>::Error("icon image unreadable");
  }

  // Hand the pixels over as the system's colour bitmap (blue, green, red,
  // alpha) and mask (0 where the pixel shows); an image without an alpha
  // channel has alpha 0 everywhere and an all-showing mask.
  const bool has_alpha = gdk_pixbuf_get_has_alpha(scaled.get());
  const int channels = gdk_pixbuf_get_n_channels(scaled.get());
  const int stride = gdk_pixbuf_get_rowstride(scaled.get());
  const guchar* bytes = gdk_pixbuf_read_pixels(scaled.get());
  IconBitmaps out;
  out.width = width;
  out.height = height;
  out.colour.emplace(static_cast<size_t>(width) * height * 4);
  out.mask.emplace(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = bytes + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * channels;
      const uint8_t alpha = has_alpha ? p[3] : 0;
      const size_t at = (static_cast<size_t>(y) * width + x) * 4;
      uint8_t* c = out.colour->data() + at;
      c[0] = p[2];
      c[1] = p[1];
      c[2] = p[0];
      c[3] = alpha;
      uint8_t* m = out.mask->data() + at;
      const uint8_t hidden = has_alpha && alpha == 0 ? 255 : 0;
      m[0] = m[1] = m[2] = hidden;
      m[3] = 0;
    }
  }
  return out;
}

}  // namespace vendoria::app
