/*
 * Presses a paste chord as XTest key events and later releases it in reverse order. press() first
 * lets go of any chord still held, obtains a connection, brings the cached keymap up to date,
 * resolves all keycodes and only then sends them. key_for may bind a missing keysym to a spare
 * keycode, which stays bound between chords and is tracked in spare_. The public methods and the
 * destructor take mutex_, and the private helpers rely on it being held.
 */
#include "platform/x11/xtest_keyboard.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>

#include "base/logging.h"
#include "platform/x11/xcb_session.h"

namespace murla::platform::x11 {
namespace {

constexpr std::string_view kTarget = "murla::platform::x11";
constexpr std::int64_t kReconnectDelayMs = 1000;

struct ChordKeys {
  std::vector<int> modifiers;
  KeySym key;
};

ChordKeys keys_of(PasteChord chord) {
  switch (chord) {
    case PasteChord::ControlV: return {{kControlModifier}, XK_v};
    case PasteChord::ControlShiftV: return {{kControlModifier, kShiftModifier}, XK_v};
    case PasteChord::ShiftInsert: return {{kShiftModifier}, XK_Insert};
  }
  // Reached only by a value outside the enumerators, which is treated as Control+V.
  return {{kControlModifier}, XK_v};
}

std::optional<Keymap> read_keymap(const XcbSession& x) {
  xcb_connection_t* c = x.connection();
  const xcb_setup_t* setup = xcb_get_setup(c);
  Keymap map;
  map.min_keycode = setup->min_keycode;
  map.max_keycode = setup->max_keycode;
  // Core keycodes run from 8 to 255, so the count is at most 255 - 8 + 1 = 248 and fits the byte
  // the request takes.
  const auto count = static_cast<std::uint8_t>(map.max_keycode - map.min_keycode + 1);
  xcb_generic_error_t* error = nullptr;
  auto keys =
      take(xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, map.min_keycode, count), &error), error);
  if (!keys) return std::nullopt;
  map.keysyms_per_keycode = keys->keysyms_per_keycode;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(keys.get());
  map.keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(keys.get()));
  error = nullptr;
  auto modifiers = take(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), &error), error);
  if (!modifiers) return std::nullopt;
  const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
  const int per_modifier = modifiers->keycodes_per_modifier;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < per_modifier; ++i) {
      // The reply is one flat table, a run of keycodes per modifier: with 4 per modifier, Control
      // (index 2) has entries 8 to 11. Unused places are 0.
      const xcb_keycode_t keycode = keycodes[modifier * per_modifier + i];
      if (keycode != 0) map.modifiers[static_cast<std::size_t>(modifier)].push_back(keycode);
    }
  }
  return map;
}

// What a mapping change request sets one keycode to: the keysym, its capital
// for a Latin letter, nothing else.
std::vector<xcb_keysym_t> keysyms_for(const Keymap& map, KeySym keysym) {
  // At least two columns, so that the shifted level has a place even when the map has only one
  // keysym per keycode.
  std::vector<xcb_keysym_t> row(static_cast<std::size_t>(std::max(map.keysyms_per_keycode, 2)), kNoSymbol);
  if (keysym != kNoSymbol) {
    row[0] = keysym;
    // The Latin cases lie 0x20 apart: XK_v 0x76 gives XK_V 0x56. Other keysyms, such as XK_Insert,
    // fill both levels unchanged.
    row[1] = keysym >= XK_a && keysym <= XK_z ? keysym - (XK_a - XK_A) : keysym;
  }
  return row;
}

void set_row(Keymap& map, KeyCode keycode, const std::vector<xcb_keysym_t>& row) {
  for (int index = 0; index < map.keysyms_per_keycode; ++index) {
    // Rows start at min_keycode: with a minimum of 8 and 7 keysyms per keycode, keycode 10 at
    // index 1 is at 2 * 7 + 1 = 15.
    const std::size_t at =
        static_cast<std::size_t>(keycode - map.min_keycode) * static_cast<std::size_t>(map.keysyms_per_keycode) +
        static_cast<std::size_t>(index);
    if (at < map.keysyms.size()) map.keysyms[at] = index < static_cast<int>(row.size()) ? row[index] : kNoSymbol;
  }
}

}  // namespace

XTestKeyboard::XTestKeyboard() : session_(kReconnectDelayMs, &XcbSession::connect) {}

XTestKeyboard::~XTestKeyboard() {
  // Keys go up before the spare is cleared, since the held chord may include the spare keycode.
  // The clearing matters because the keyboard map belongs to the server and outlives this
  // connection.
  std::lock_guard lock(mutex_);
  (void)release_held();
  if (spare_ && spare_->on && !spare_->on->broken()) (void)bind(spare_->on, spare_->keycode, kNoSymbol);
}

Status XTestKeyboard::ensure_keymap(const std::shared_ptr<XcbSession>& x) {
  // Every MappingNotify that arrived since the last chord means the map in
  // hand is stale; the connection selects nothing else.
  bool changed = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(x->connection())) {
    // The mask strips the top bit, which marks events that another client sent with SendEvent.
    if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY) changed = true;
    std::free(event);
  }
  if (changed && keymap_) log::info(kTarget, "the keyboard map changed: reading it again");
  // A map read on another connection is dropped as well, since this connection has no record of
  // changes made before it was opened.
  if (changed || keymap_of_ != x) keymap_.reset();
  if (!keymap_) {
    keymap_ = read_keymap(*x);
    keymap_of_ = x;
  }
  if (!keymap_) return make_error("cg_keydown_unavailable");
  return {};
}

bool XTestKeyboard::bind(const std::shared_ptr<XcbSession>& x, KeyCode keycode, KeySym keysym) {
  // The destructor can arrive here with a map from another connection, and the row's width must
  // come from a map of this one.
  if (!keymap_ || keymap_of_ != x) {
    keymap_ = read_keymap(*x);
    keymap_of_ = x;
    if (!keymap_) return false;
  }
  const std::vector<xcb_keysym_t> row = keysyms_for(*keymap_, keysym);
  xcb_generic_error_t* refused = xcb_request_check(
      x->connection(), xcb_change_keyboard_mapping_checked(x->connection(), 1, keycode,
                                                           static_cast<std::uint8_t>(row.size()), row.data()));
  const bool bound = refused == nullptr;
  std::free(refused);
  // This change's own MappingNotify comes back too; the map in hand already
  // says what it did.
  if (bound) set_row(*keymap_, keycode, row);
  return bound;
}

KeyCode XTestKeyboard::key_for(const std::shared_ptr<XcbSession>& x, KeySym keysym) {
  const KeyCode found = keycode_for(*keymap_, keysym);
  // A binding stays while the map still shows it and no other key has the keysym. With V bound to
  // keycode 248, the next chord finds 248 and reuses it; if the lookup gives 55 instead, 248 is
  // cleared and 55 is used.
  if (spare_ && (spare_->on != x || (found != 0 && found != spare_->keycode) ||
                 keymap_->keysym(spare_->keycode, 0) != spare_->keysym)) {
    // The layout has the key again, or the map was replaced: the spare is
    // given back (a replaced map already dropped the binding).
    if (spare_->on == x && keymap_->keysym(spare_->keycode, 0) == spare_->keysym) {
      (void)bind(x, spare_->keycode, kNoSymbol);
    }
    spare_.reset();
  }
  if (found != 0) return found;
  const KeyCode spare = spare_keycode(*keymap_);
  if (spare == 0 || !bind(x, spare, keysym)) return 0;
  spare_ = Binding{x, spare, keysym};
  log::info(kTarget, "the keyboard map has no key for keysym 0x{:x}: bound it to the spare keycode {}", keysym,
            static_cast<int>(spare));
  return spare;
}

bool XTestKeyboard::send(XcbSession& x, KeyCode keycode, bool down) {
  // The checked form waits for the server's verdict on each key, so press() knows which keys
  // really went down. The time argument of 0 means no delay.
  xcb_generic_error_t* refused = xcb_request_check(
      x.connection(), xcb_test_fake_input_checked(x.connection(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode,
                                                  XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0));
  const bool sent = refused == nullptr;
  std::free(refused);
  return sent;
}

Status XTestKeyboard::press(PasteChord chord) {
  std::lock_guard lock(mutex_);
  // A chord still held from before is let go of first.
  (void)release_held();
  const auto x = session_.get();
  // Checked on each press because the connection may be a new one, and an XTEST request to a
  // server without the extension would put it in error.
  if (!x || !x->has_extension("XTEST")) return make_error("cg_event_source_unavailable");
  if (auto loaded = ensure_keymap(x); !loaded) return loaded;
  const ChordKeys keys = keys_of(chord);
  // The whole sequence is resolved before the first key goes down, so a keycode that cannot be
  // found fails the chord with nothing held.
  std::vector<KeyCode> sequence;
  for (const int modifier : keys.modifiers) {
    const KeyCode keycode = modifier_keycode(*keymap_, modifier);
    if (keycode == 0) return make_error("cg_keydown_unavailable");
    sequence.push_back(keycode);
  }
  const KeyCode key = key_for(x, keys.key);
  if (key == 0) return make_error("cg_keydown_unavailable");
  sequence.push_back(key);
  held_on_ = x;
  for (const KeyCode keycode : sequence) {
    if (!send(*x, keycode, true)) {
      (void)release_held();
      return make_error("cg_keydown_unavailable");
    }
    // Recorded only once the server took the press, so a failure at the third key of
    // Control+Shift+V releases Shift, then Control, and nothing else.
    held_.push_back(keycode);
  }
  xcb_flush(x->connection());
  return {};
}

Status XTestKeyboard::release_held() {
  if (held_.empty()) return {};
  bool all = held_on_ && !held_on_->broken();
  if (all) {
    // send comes before && so that one refused release does not keep the remaining keys from being
    // tried.
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) all = send(*held_on_, *it, false) && all;
    xcb_flush(held_on_->connection());
  }
  // Forgotten even after a failure: the error is reported once, and a second release finds nothing
  // held and succeeds.
  held_.clear();
  held_on_.reset();
  if (!all) return make_error("cg_keyup_unavailable");
  return {};
}

Status XTestKeyboard::release() {
  // The lock is taken here and not in release_held, which press() and the destructor call with the
  // non-recursive mutex already held.
  std::lock_guard lock(mutex_);
  return release_held();
}

}  // namespace murla::platform::x11
