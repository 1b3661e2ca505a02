#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "platform/image.h"

namespace murla::platform {

Result<RgbaImage> decode_png(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return make_error("the PNG loader is not available");
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                       gdk_pixbuf_loader_close(loader, &error);
  if (!written) {
    std::string text = error ? error->message : "the image could not be decoded";
    if (error) g_error_free(error);
    g_object_unref(loader);
    return make_error(text);
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(decoded) ? GDK_PIXBUF(g_object_ref(decoded))
                                                       : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4, pixels + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(image.width) * 4);
  }
  g_object_unref(rgba);
  g_object_unref(loader);
  return image;
}

}  // namespace murla::platform
