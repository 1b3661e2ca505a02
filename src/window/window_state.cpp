#include "window/window_state.h"

namespace murla::window {

WindowState::WindowState() : overlay_payload_(Json{{"state", "hidden"}}) {}

OverlayLayout WindowState::layout() const {
  std::lock_guard lock(layout_mutex_);
  return layout_;
}

bool WindowState::pointer_enabled() const {
  std::lock_guard lock(pointer_mutex_);
  return pointer_enabled_;
}

Json WindowState::overlay_payload() const {
  std::lock_guard lock(payload_mutex_);
  return overlay_payload_;
}

double WindowState::base_width() const {
  std::lock_guard lock(width_mutex_);
  return base_width_;
}

std::optional<std::string> WindowState::meeting_owner() const {
  std::lock_guard lock(owner_mutex_);
  return meeting_owner_;
}

}  // namespace murla::window
