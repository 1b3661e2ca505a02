// Which keycodes a synthetic paste chord presses, on keyboard maps shaped as
// the X server lists them for a few layouts.

#include "platform/x11/keymap.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <initializer_list>

namespace murla::platform::x11 {
namespace {

// An evdev-like map: keycodes 8..255, four keysyms per keycode, the V key
// (55) and Insert (118) with the keysyms given, Control_L at 37 and Shift_L
// at 50 in the modifier map, keycode 8 and 253..255 without any keysym.
Keymap map_with(std::initializer_list<KeySym> v_key, std::initializer_list<KeySym> insert_key = {XK_Insert}) {
  Keymap map;
  map.min_keycode = 8;
  map.max_keycode = 255;
  map.keysyms_per_keycode = 4;
  map.keysyms.assign(static_cast<std::size_t>(248 * 4), kNoSymbol);
  const auto put = [&map](KeyCode keycode, std::initializer_list<KeySym> keysyms) {
    int index = 0;
    for (const KeySym keysym : keysyms)
      map.keysyms[static_cast<std::size_t>(keycode - 8) * 4 + static_cast<std::size_t>(index++)] = keysym;
  };
  // Every other keycode carries something, so only the few left empty are spare.
  for (int keycode = 9; keycode < 253; ++keycode) put(static_cast<KeyCode>(keycode), {XK_F35});
  put(37, {XK_Control_L});
  put(50, {XK_Shift_L});
  put(55, v_key);
  put(118, insert_key);
  map.modifiers[kShiftModifier] = {50};
  map.modifiers[kControlModifier] = {37};
  return map;
}

TEST(KeymapTest, FindsTheKeyOfAKeysymInTheLayoutsItHas) {
  struct Case {
    const char* layout;
    Keymap map;
    KeyCode v;
  };
  const Case cases[] = {
      {"us", map_with({XK_v, XK_V}), 55},
      {"us,ru", map_with({XK_v, XK_V, XK_Cyrillic_em, XK_Cyrillic_EM}), 55},
      // The second group's V: programs match shortcuts by keycode.
      {"ru,us", map_with({XK_Cyrillic_em, XK_Cyrillic_EM, XK_v, XK_V}), 55},
      {"ru", map_with({XK_Cyrillic_em, XK_Cyrillic_EM}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    EXPECT_EQ(keycode_for(c.map, XK_v), c.v);
    EXPECT_EQ(keycode_for(c.map, XK_Insert), 118);
    EXPECT_EQ(modifier_keycode(c.map, kControlModifier), 37);
    EXPECT_EQ(modifier_keycode(c.map, kShiftModifier), 50);
  }
}

TEST(KeymapTest, PrefersTheFirstGroupsOwnKeyOverAnotherGroups) {
  Keymap map = map_with({XK_Cyrillic_em, XK_Cyrillic_EM, XK_v, XK_V});
  // A second key that types v in the first group wins over the V key's
  // second group.
  map.keysyms[static_cast<std::size_t>(60 - 8) * 4] = XK_v;
  EXPECT_EQ(keycode_for(map, XK_v), 60);
  EXPECT_EQ(keycode_for(map, kNoSymbol), 0);
}

TEST(KeymapTest, ASpareKeycodeHasNoKeysymAndNoModifierRole) {
  Keymap map = map_with({XK_Cyrillic_em, XK_Cyrillic_EM});
  EXPECT_EQ(spare_keycode(map), 255);
  // A modifier's keycode is never spare, even without a keysym.
  map.modifiers[3] = {255};
  EXPECT_EQ(spare_keycode(map), 254);
  for (int keycode = 253; keycode <= 255; ++keycode) {
    map.keysyms[static_cast<std::size_t>(keycode - 8) * 4 + 3] = XK_F34;
  }
  EXPECT_EQ(spare_keycode(map), 8);
  map.keysyms[0] = XK_F33;
  EXPECT_EQ(spare_keycode(map), 0);
}

TEST(KeymapTest, AMapWithoutModifiersAnswersNone) {
  Keymap map = map_with({XK_v, XK_V});
  map.modifiers = {};
  EXPECT_EQ(modifier_keycode(map, kControlModifier), 0);
  EXPECT_EQ(map.keysym(7, 0), kNoSymbol);
  EXPECT_EQ(map.keysym(55, 4), kNoSymbol);
}

}  // namespace
}  // namespace murla::platform::x11
