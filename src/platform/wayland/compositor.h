#pragma once
// The connection to the compositor that the Wayland services of this folder
// share the making of: its seat and the one global interface a service
// needs. Included by the code of this folder only.

#include <wayland-client.h>

#include <memory>
#include <string_view>

#include "base/result.h"

namespace murla::platform::wayland {

// A unique_ptr deleter that calls `Release` (a Wayland destroy request, a
// library's unref).
template <auto Release>
struct Deleter {
  template <class T>
  void operator()(T* pointer) const {
    if (pointer) Release(pointer);
  }
};
template <class T, auto Release>
using Owned = std::unique_ptr<T, Deleter<Release>>;

// A display connection with the seat and the service's global, bound at
// version 1 (the registry is gone: bound objects outlive it). The holder
// destroys the global, and what it made of it, before the members here,
// and the seat before the display.
// (wl_seat_destroy is a static function of the generated header, which a
// type declared in a header may not name.)
struct SeatDeleter {
  void operator()(wl_seat* seat) const {
    if (seat) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat));
  }
};
struct Compositor {
  Owned<wl_display, wl_display_disconnect> display;
  std::unique_ptr<wl_seat, SeatDeleter> seat;
  void* global = nullptr;  // of the interface asked for; the holder's
};

// Connects to WAYLAND_DISPLAY and binds the first seat and the global of
// `interface`. The error says what is missing, the global as `what` (the
// user's words for it).
Result<Compositor> connect_to_compositor(const wl_interface& interface, std::string_view what);

}  // namespace murla::platform::wayland
