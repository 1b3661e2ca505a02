#pragma once
// The paste keystroke into a native Wayland window, through the
// compositor's virtual-keyboard interface (zwp_virtual_keyboard_manager_v1:
// sway, Hyprland and the other wlroots-based compositors offer it; GNOME and
// KDE do not). The keyboard is made once, with a US keymap of its own, on a
// connection of its own to the compositor named by WAYLAND_DISPLAY, and made
// again when that connection broke. The keys reach the surface that has the
// seat's keyboard focus: the caller checks that it is the target's first.
// A release lets go of exactly the keys the press held.

#include <memory>
#include <mutex>
#include <vector>

#include "base/result.h"
#include "platform/text_insertion.h"

namespace murla::platform::wayland {

class VirtualKeyboardConnection;

class VirtualKeyboard {
 public:
  VirtualKeyboard();
  ~VirtualKeyboard();
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

  // The compositor offers a virtual keyboard (connecting when not yet connected).
  bool available();
  // "cg_event_source_unavailable" without a compositor offering one,
  // "cg_keydown_unavailable" when the keys could not be sent.
  Status press(PasteChord chord);
  // "cg_keyup_unavailable" when the keys could not be let go of.
  Status release();

 private:
  Status connect_locked();

  std::mutex mutex_;
  std::unique_ptr<VirtualKeyboardConnection> connection_;
  std::vector<unsigned> held_;  // evdev codes, in the order pressed
};

}  // namespace murla::platform::wayland
