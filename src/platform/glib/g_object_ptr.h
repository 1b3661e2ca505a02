#pragma once
// Owning handles for GLib objects and buffers: one reference or one
// allocation each, released by the matching GLib function when the handle
// goes away.

#include <glib-object.h>

#include <memory>

namespace murla::platform::glib {

// Calls `Release` on a non-null pointer.
template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* pointer) const {
    if (pointer) Release(pointer);
  }
};

// Holds one reference of a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, ReleaseWith<g_object_unref>>;

// Takes over the reference the caller already owns (a constructor's result).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference of its own to an object someone else owns.
template <class T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

using GBytesPtr = std::unique_ptr<GBytes, ReleaseWith<g_bytes_unref>>;
using GErrorPtr = std::unique_ptr<GError, ReleaseWith<g_error_free>>;
using GCharPtr = std::unique_ptr<char, ReleaseWith<g_free>>;
using GVariantPtr = std::unique_ptr<GVariant, ReleaseWith<g_variant_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, ReleaseWith<g_main_loop_unref>>;

// Hands a GError** out-parameter to a GLib call; whatever error the call
// sets lands in `target` at the end of the full expression:
//   GErrorPtr error;
//   if (!gdk_pixbuf_save(..., ErrorOut(error), nullptr)) ...
class ErrorOut {
 public:
  explicit ErrorOut(GErrorPtr& target) : target_(target) {}
  ~ErrorOut() {
    if (raw_) target_.reset(raw_);
  }
  ErrorOut(const ErrorOut&) = delete;
  ErrorOut& operator=(const ErrorOut&) = delete;
  operator GError**() { return &raw_; }

 private:
  GErrorPtr& target_;
  GError* raw_ = nullptr;
};

// The message of an error a GLib call reported, or `otherwise` when it set none.
inline const char* message_or(const GErrorPtr& error, const char* otherwise) {
  return error && error->message ? error->message : otherwise;
}

}  // namespace murla::platform::glib
