#pragma once
// Translation of X input (XInput2 raw events: key presses and releases by X
// keycode, button presses and releases, pointer motion) into the key
// monitor's event vocabulary (platform/key_event_source.h). Keys are matched
// by evdev keycode, never by name or keymap:
//
//   X keycode  key        event          code
//   64         Alt_L      modifier change  58
//   108        Alt_R      modifier change  61
//   37         Control_L  modifier change  59
//   105        Control_R  modifier change  62
//   191..197   F13..F19   key down / up    105, 107, 113, 106, 64, 79, 80
//   any other             key down / up    65536 + keycode
//
// The Alternate and Control flags come from which of these four keys are
// physically held, as tracked here from the events themselves (not from the
// keyboard's logical modifiers). Pointer motion counts only while a button
// is held (a drag). No X headers: the X11 source feeds plain numbers.

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>

#include "platform/key_event_source.h"

namespace murla::platform::x11 {

enum class RawInput { KeyDown, KeyUp, ButtonDown, ButtonUp, Motion };

// The code for an X keycode.
std::int64_t key_code_for_x_keycode(std::uint32_t keycode);

class KeyTranslator {
 public:
  // The keys and buttons held when the tap starts: a 32-byte key bitmap as
  // XQueryKeymap gives it, and the buttons 1 to 5 (bit n-1 for button n).
  void seed(const std::array<std::uint8_t, 32>& keymap, std::uint32_t buttons);

  // The event for one raw input (`detail` is the keycode or the button), or
  // nothing for a button release and for motion without a held button. The
  // time is left 0 for the source to fill.
  std::optional<InputEvent> translate(RawInput kind, std::uint32_t detail);

 private:
  std::uint64_t modifier_flags() const;

  std::bitset<256> keys_;
  std::bitset<256> buttons_;
};

// The X server's event times (its own 32-bit milliseconds, which wrap every
// 49.7 days) on the process's monotonic clock, so that how long a key was
// held is what the server saw, not how late the monitor's thread got to each
// event. An event is read after the server stamped it: the time of reading
// minus the server's time is the two clocks' offset plus that delay, and the
// least seen is taken for the offset. The times answered never go back.
// One per connection: a new server has a clock of its own.
class ServerClock {
 public:
  std::uint64_t to_monotonic(std::uint32_t server_ms, std::int64_t now_ms);

 private:
  std::optional<std::int64_t> offset_;
  std::uint32_t last_server_ms_ = 0;
  std::int64_t wrapped_ = 0;  // milliseconds of the server's wraps so far
  std::uint64_t last_answer_ = 0;
};

}  // namespace murla::platform::x11
