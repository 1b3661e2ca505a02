#pragma once
// The X server's keyboard map as a client sees it (keycode to keysyms, and
// the keycodes of each modifier), and the lookups a synthetic keystroke
// needs: which keycode types a keysym in the current layout, which keycode
// holds a modifier, and which keycode is free to be bound for a keysym the
// layout lacks (the V of a paste chord under a Cyrillic-only layout).

#include <array>
#include <cstdint>
#include <vector>

namespace murla::platform::x11 {

using KeySym = std::uint32_t;
using KeyCode = std::uint8_t;

inline constexpr KeySym kNoSymbol = 0;
// The modifier indices of the core protocol.
inline constexpr int kShiftModifier = 0;
inline constexpr int kControlModifier = 2;

struct Keymap {
  KeyCode min_keycode = 8;
  KeyCode max_keycode = 8;
  // Keysyms per keycode: group 1 levels 1 and 2, group 2 levels 1 and 2,
  // then further levels, as the core protocol lists them.
  int keysyms_per_keycode = 0;
  std::vector<KeySym> keysyms;
  // The keycodes of each of the eight modifiers (0 entries left out).
  std::array<std::vector<KeyCode>, 8> modifiers;

  KeySym keysym(KeyCode keycode, int index) const;
};

// The keycode that types the keysym: on the first level of the first group,
// else on any level of the first group, else in any other group (programs
// match shortcuts by keycode across groups); 0 when no key carries it.
KeyCode keycode_for(const Keymap& map, KeySym keysym);
// A keycode that holds the modifier; 0 when none does.
KeyCode modifier_keycode(const Keymap& map, int modifier);
// The highest keycode with no keysym at all and no modifier role; 0 when
// there is none.
KeyCode spare_keycode(const Keymap& map);

}  // namespace murla::platform::x11
