#pragma once
// RGBA images as GdkPixbufs.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/glib/g_object_ptr.h"
#include "platform/rgba_image.h"

namespace murla::platform::gtk {

// A pixbuf with a copy of the image's pixels; null for an image whose pixel
// buffer does not match its size (an empty one included).
glib::GObjectPtr<GdkPixbuf> pixbuf_from(const RgbaImage& image);

// Whether the pixel buffer holds exactly width x height RGBA pixels.
bool well_formed(const RgbaImage& image);

}  // namespace murla::platform::gtk
