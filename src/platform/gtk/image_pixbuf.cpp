/*
 * Converts between PNG bytes and tightly packed RGBA images, with GdkPixbuf doing the decoding,
 * scaling and encoding. Both decoders start from decode_rgba, whose result has an alpha channel,
 * so copy_pixels can count on four bytes per pixel. Encoding runs the other way through
 * pixbuf_from, which turns a malformed image away before GdkPixbuf sees it. Failures come back as
 * error results, and no state is kept between calls.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>

#include "platform/gtk/g_object_ptr.h"
#include "platform/gtk/pixbuf.h"
#include "platform/image.h"

namespace murla::platform {
namespace {

using gtk::adopt;
using gtk::ErrorOut;
using gtk::GErrorPtr;
using gtk::GObjectPtr;
using gtk::retain;

// Requires a pixbuf with alpha: the row length is computed as width x 4, not asked of the pixbuf.
RgbaImage copy_pixels(GdkPixbuf* rgba) {
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  image.pixels.resize(row * static_cast<std::size_t>(image.height));
  // Copied row by row because pixbuf rows may be padded to a longer stride. At width 3 a row is 12
  // bytes, so row 2 lands at byte 24 but is read from 2 x stride.
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * row, pixels + static_cast<std::size_t>(y) * stride,
                row);
  }
  return image;
}

// The decoded picture with an alpha channel (an opaque one when it had none).
Result<GObjectPtr<GdkPixbuf>> decode_rgba(std::span<const unsigned char> png) {
  auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return make_error("the PNG loader is not available");
  GErrorPtr error;
  // Closing has to succeed too, since data that ends too early may only be noticed there.
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), ErrorOut(error)) &&
                       gdk_pixbuf_loader_close(loader.get(), ErrorOut(error));
  if (!written) return make_error(gtk::message_or(error, "the image could not be decoded"));
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!decoded) return make_error("the image could not be decoded");
  // The loader owns the decoded pixbuf, so an extra reference is taken to outlive it; the
  // added-alpha pixbuf is new and is simply adopted.
  if (gdk_pixbuf_get_has_alpha(decoded)) return retain(decoded);
  return adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
}

}  // namespace

Result<RgbaImage> decode_png(std::span<const unsigned char> png) {
  auto rgba = decode_rgba(png);
  if (!rgba) return rgba.take_error();
  return copy_pixels(rgba->get());
}

Result<IconSet> decode_png_icon(std::span<const unsigned char> png, std::span<const int> sizes) {
  auto rgba = decode_rgba(png);
  if (!rgba) return rgba.take_error();
  std::vector<int> wanted(sizes.begin(), sizes.end());
  // Sorting puts duplicates side by side, which std::unique needs: 16, 48, 16, 32 becomes 48, 32,
  // 16. An empty list gives an empty icon set.
  std::sort(wanted.begin(), wanted.end(), std::greater<>());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  IconSet icons;
  // Each size is scaled from the next larger one: the area filter of a
  // reduction keeps the quality, and every step reads fewer pixels.
  GObjectPtr<GdkPixbuf> larger = std::move(*rgba);
  for (const int size : wanted) {
    // One bad size fails the whole call, discarding images already scaled.
    if (size <= 0) return make_error("an icon size must be positive");
    auto scaled = adopt(gdk_pixbuf_scale_simple(larger.get(), size, size, GDK_INTERP_BILINEAR));
    if (!scaled) return make_error("the icon could not be scaled to " + std::to_string(size) + " pixels");
    icons.images.push_back(copy_pixels(scaled.get()));
    larger = std::move(scaled);
  }
  return icons;
}

Result<std::vector<unsigned char>> encode_png(const RgbaImage& image) {
  auto pixbuf = gtk::pixbuf_from(image);
  if (!pixbuf) return make_error("the image is empty or malformed");
  gchar* buffer = nullptr;
  gsize size = 0;
  GErrorPtr error;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", ErrorOut(error), nullptr)) {
    return make_error(gtk::message_or(error, "the image could not be encoded as PNG"));
  }
  // Takes ownership before the vector is built, so the GLib buffer is freed even if that
  // allocation throws.
  const gtk::GCharPtr owned(buffer);
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
  return std::vector<unsigned char>(bytes, bytes + size);
}

namespace gtk {

// The signs are checked first because a negative side would become a huge unsigned value. A 2 x 3
// image needs exactly 24 bytes.
bool well_formed(const RgbaImage& image) {
  return image.width > 0 && image.height > 0 &&
         image.pixels.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
}

GObjectPtr<GdkPixbuf> pixbuf_from(const RgbaImage& image) {
  if (!well_formed(image)) return nullptr;
  // The pixbuf keeps its own reference to these bytes, so it stays valid after both this handle
  // and the image are gone.
  GBytesPtr bytes(g_bytes_new(image.pixels.data(), image.pixels.size()));
  return adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4));
}

}  // namespace gtk
}  // namespace murla::platform
