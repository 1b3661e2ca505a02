#pragma once
// One owned connection to the X server. Each thread that talks to X (the key
// monitor, the context observer, text insertion) opens its own: Xlib
// connections are not shared between threads here.

#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace murla::platform::x11 {

struct DisplayCloser {
  void operator()(Display* display) const {
    if (display != nullptr) XCloseDisplay(display);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens the display named by $DISPLAY (or `name` when given); null when no
// X server answers.
inline DisplayPtr open_display(const char* name = nullptr) { return DisplayPtr(XOpenDisplay(name)); }

// Frees memory Xlib handed out (XGetWindowProperty, XFetchName, ...).
struct XFreeDeleter {
  void operator()(void* data) const {
    if (data != nullptr) XFree(data);
  }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

}  // namespace murla::platform::x11
