/*
 * Searches a keyboard map held in memory, without talking to the server. The searches by keysym
 * read the table through Keymap::keysym, which answers kNoSymbol outside the table, and a keycode
 * of 0 means nothing was found.
 */
#include "platform/x11/keymap.h"

#include <algorithm>

namespace murla::platform::x11 {

KeySym Keymap::keysym(KeyCode keycode, int index) const {
  if (keycode < min_keycode || keycode > max_keycode || index < 0 || index >= keysyms_per_keycode) return kNoSymbol;
  // The table is flat, one row per keycode: with a minimum of 8 and 7 keysyms each, keycode 10 at
  // index 1 is entry 15.
  const std::size_t at =
      static_cast<std::size_t>(keycode - min_keycode) * static_cast<std::size_t>(keysyms_per_keycode) +
      static_cast<std::size_t>(index);
  return at < keysyms.size() ? keysyms[at] : kNoSymbol;
}

KeyCode keycode_for(const Keymap& map, KeySym keysym) {
  // Otherwise the first unused slot would match.
  if (keysym == kNoSymbol) return 0;
  // Index ranges in order of preference: group 1 level 1, group 1 level 2,
  // everything after.
  const int ranges[][2] = {{0, 1}, {1, 2}, {2, map.keysyms_per_keycode}};
  // Each range scans the whole map, so an unshifted match on a high keycode beats a shifted one on
  // a low keycode.
  for (const auto& range : ranges) {
    for (int keycode = map.min_keycode; keycode <= map.max_keycode; ++keycode) {
      for (int index = range[0]; index < range[1]; ++index) {
        if (map.keysym(static_cast<KeyCode>(keycode), index) == keysym) return static_cast<KeyCode>(keycode);
      }
    }
  }
  return 0;
}

KeyCode modifier_keycode(const Keymap& map, int modifier) {
  if (modifier < 0 || modifier >= static_cast<int>(map.modifiers.size())) return 0;
  const auto& keycodes = map.modifiers[static_cast<std::size_t>(modifier)];
  return keycodes.empty() ? 0 : keycodes.front();
}

KeyCode spare_keycode(const Keymap& map) {
  const auto is_modifier = [&map](KeyCode keycode) {
    return std::any_of(map.modifiers.begin(), map.modifiers.end(), [keycode](const std::vector<KeyCode>& keycodes) {
      return std::find(keycodes.begin(), keycodes.end(), keycode) != keycodes.end();
    });
  };
  for (int keycode = map.max_keycode; keycode >= map.min_keycode && keycode > 0; --keycode) {
    const auto code = static_cast<KeyCode>(keycode);
    bool empty = true;
    for (int index = 0; index < map.keysyms_per_keycode && empty; ++index) empty = map.keysym(code, index) == kNoSymbol;
    // A keycode without keysyms can still be bound as a modifier, so it is not spare.
    if (empty && !is_modifier(code)) return code;
  }
  return 0;
}

}  // namespace murla::platform::x11
