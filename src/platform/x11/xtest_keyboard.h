#pragma once
// Synthetic key chords through XTest, by the keycodes that mean the chord's
// keys in the keyboard map the X server has now. The map is read on first
// use and again after every MappingNotify (a layout switch such as
// `setxkbmap ru`); modifiers come from the modifier map. A key the layout
// does not carry at all (V under a Cyrillic-only layout) is bound for the
// moment to a spare keycode, as the usual tools do, and given back once the
// layout has it again or the keyboard is destroyed. A release lets go of
// exactly the keys the press held.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.h"
#include "platform/reconnecting.h"
#include "platform/text_insertion.h"
#include "platform/x11/keymap.h"

namespace murla::platform::x11 {

class XcbSession;

class XTestKeyboard {
 public:
  XTestKeyboard();
  ~XTestKeyboard();
  XTestKeyboard(const XTestKeyboard&) = delete;
  XTestKeyboard& operator=(const XTestKeyboard&) = delete;

  // "cg_event_source_unavailable" without a server offering XTEST,
  // "cg_keydown_unavailable" when a key cannot be found or pressed (what was
  // pressed is released again).
  Status press(PasteChord chord);
  // "cg_keyup_unavailable" when a key could not be released.
  Status release();

 private:
  // Each under mutex_.
  Status ensure_keymap(const std::shared_ptr<XcbSession>& x);
  KeyCode key_for(const std::shared_ptr<XcbSession>& x, KeySym keysym);
  bool bind(const std::shared_ptr<XcbSession>& x, KeyCode keycode, KeySym keysym);
  bool send(XcbSession& x, KeyCode keycode, bool down);
  Status release_held();

  std::mutex mutex_;
  Reconnecting<XcbSession> session_;
  // The connection the held keys were pressed on and the keys, in order.
  std::shared_ptr<XcbSession> held_on_;
  std::vector<KeyCode> held_;
  // The map as last read, and the connection it was read on.
  std::optional<Keymap> keymap_;
  std::shared_ptr<XcbSession> keymap_of_;
  // A spare keycode this keyboard bound, and to what.
  struct Binding {
    std::shared_ptr<XcbSession> on;
    KeyCode keycode = 0;
    KeySym keysym = kNoSymbol;
  };
  std::optional<Binding> spare_;
};

}  // namespace murla::platform::x11
