#pragma once
// What the native side keeps about the overlay and meeting windows: the
// overlay's layout, whether it takes the pointer, its state object, its base
// width, and which meeting owns the meeting window. One lock per field; no
// operation holds two.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace murla::window {

enum class OverlayLayout { Base, Caption, Fallback };

class WindowState {
 public:
  static constexpr std::string_view kStateTypeName = "murla::window::WindowState";
  static constexpr double kDefaultBaseWidth = 360.0;

  // Layout Base, pointer off, overlay state {"state":"hidden"}, base width
  // 360, no meeting-window owner.
  WindowState();

  OverlayLayout layout() const;
  bool pointer_enabled() const;
  Json overlay_payload() const;
  double base_width() const;
  std::optional<std::string> meeting_owner() const;

 private:
  mutable std::mutex layout_mutex_;
  OverlayLayout layout_ = OverlayLayout::Base;
  mutable std::mutex pointer_mutex_;
  bool pointer_enabled_ = false;
  mutable std::mutex payload_mutex_;
  Json overlay_payload_;
  mutable std::mutex width_mutex_;
  double base_width_ = kDefaultBaseWidth;
  mutable std::mutex owner_mutex_;
  std::optional<std::string> meeting_owner_;
};

}  // namespace murla::window
