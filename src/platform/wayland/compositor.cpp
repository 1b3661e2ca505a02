/*
 * Opens a Wayland connection for one service and binds the two things it needs from the registry:
 * the first seat and the first global whose interface name matches the one asked for. The registry
 * callback fills a finder on the caller's stack during a single roundtrip; the connecting function
 * then moves the results into the returned struct or reports what is missing. Until that move the
 * bound objects are raw pointers, so a failure has to destroy them by hand.
 */
#include "platform/wayland/compositor.h"

#include <cstdint>
#include <string>

namespace murla::platform::wayland {
namespace {

struct Found {
  const wl_interface* wanted;
  wl_seat* seat = nullptr;
  void* global = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* found = static_cast<Found*>(data);
  const std::string_view which(interface);
  if (which == found->wanted->name && !found->global) {
    found->global = wl_registry_bind(registry, name, found->wanted, 1);
  } else if (which == wl_seat_interface.name && !found->seat) {
    found->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
}

}  // namespace

Result<Compositor> connect_to_compositor(const wl_interface& interface, std::string_view what) {
  Compositor compositor;
  compositor.display.reset(wl_display_connect(nullptr));
  if (!compositor.display) return make_error("no Wayland compositor answers (WAYLAND_DISPLAY)");
  Found found{&interface};
  {
    // The registry goes once the globals are bound, so that no later global
    // is announced to the finder, which lives for this call only.
    Owned<wl_registry, wl_registry_destroy> registry(wl_display_get_registry(compositor.display.get()));
    static const wl_registry_listener listener{&on_global, [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(registry.get(), &listener, &found);
    // The compositor answers requests in order, so every global present at connection has been
    // announced, and bound if wanted, when this returns.
    if (wl_display_roundtrip(compositor.display.get()) < 0) {
      if (found.seat) wl_seat_destroy(found.seat);
      if (found.global) wl_proxy_destroy(static_cast<wl_proxy*>(found.global));
      return make_error("the compositor did not answer");
    }
  }
  compositor.seat.reset(found.seat);
  if (!found.global) return make_error("the compositor offers no " + std::string(what));
  compositor.global = found.global;
  // The seat already has an owner that frees it on return; the global is a plain pointer and needs
  // the explicit destroy, while the display is still connected.
  if (!compositor.seat) {
    wl_proxy_destroy(static_cast<wl_proxy*>(compositor.global));
    return make_error("the compositor has no seat");
  }
  return compositor;
}

}  // namespace murla::platform::wayland
