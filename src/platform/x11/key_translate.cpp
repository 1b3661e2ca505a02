/*
 * Held keys and buttons live in two bitsets that seed fills and each raw press or release then
 * updates; translate derives the event from them. The bitset changes before the flags are
 * computed, so a modifier's press already carries its own flag and its release no longer does.
 * ServerClock shares nothing with the translator and only carries state from one timestamp to the
 * next. Neither type takes a lock, so callers must not use one object from two threads at once.
 */
#include "platform/x11/key_translate.h"

#include <algorithm>

namespace murla::platform::x11 {
namespace {

namespace code = input_key_code;
namespace type = input_event_type;

constexpr std::uint32_t kAltL = 64;
constexpr std::uint32_t kAltR = 108;
constexpr std::uint32_t kControlL = 37;
constexpr std::uint32_t kControlR = 105;
constexpr std::uint32_t kF13 = 191;
// Indexed by keycode minus kF13, so the order must follow the keycodes: 193 gives index 2, kF15.
constexpr std::array<std::int64_t, 7> kFunctionCodes{code::kF13, code::kF14, code::kF15, code::kF16,
                                                     code::kF17, code::kF18, code::kF19};

bool is_modifier(std::uint32_t keycode) {
  return keycode == kAltL || keycode == kAltR || keycode == kControlL || keycode == kControlR;
}

// Buttons 4 to 7 are wheel steps: they scroll and are never held.
bool is_wheel(std::uint32_t button) { return button >= 4 && button <= 7; }

}  // namespace

std::int64_t key_code_for_x_keycode(std::uint32_t keycode) {
  switch (keycode) {
    case kAltL: return code::kOptionLeft;
    case kAltR: return code::kOptionRight;
    case kControlL: return code::kControlLeft;
    case kControlR: return code::kControlRight;
    default: break;
  }
  if (keycode >= kF13 && keycode < kF13 + kFunctionCodes.size()) return kFunctionCodes[keycode - kF13];
  return code::kUnlisted + keycode;
}

void KeyTranslator::seed(const std::array<std::uint8_t, 32>& keymap, std::uint32_t buttons) {
  keys_.reset();
  buttons_.reset();
  for (std::size_t k = 0; k < 256; ++k) {
    // Keycode k is bit k % 8 of byte k / 8: Alt_L, 64, is bit 0 of byte 8.
    if ((keymap[k / 8] >> (k % 8)) & 1) keys_.set(k);
  }
  for (std::uint32_t b = 1; b <= 5; ++b) {
    if (((buttons >> (b - 1)) & 1) && !is_wheel(b)) buttons_.set(b);
  }
}

std::uint64_t KeyTranslator::modifier_flags() const {
  std::uint64_t flags = 0;
  // Either side is enough, so releasing one Alt while the other is down keeps the flag.
  if (keys_.test(kAltL) || keys_.test(kAltR)) flags |= input_event_flag::kAlternate;
  if (keys_.test(kControlL) || keys_.test(kControlR)) flags |= input_event_flag::kControl;
  return flags;
}

std::optional<InputEvent> KeyTranslator::translate(RawInput kind, std::uint32_t detail) {
  const std::uint32_t index = detail & 0xFF;
  switch (kind) {
    case RawInput::KeyDown:
    case RawInput::KeyUp: {
      // The mask would alias a larger keycode onto another key: 320 & 0xFF is 64, Alt_L.
      if (detail > 255) return std::nullopt;
      const bool press = kind == RawInput::KeyDown;
      keys_.set(index, press);
      const std::uint32_t event_type = is_modifier(detail) ? type::kFlagsChanged
                                       : press             ? type::kKeyDown
                                                           : type::kKeyUp;
      return InputEvent{event_type, key_code_for_x_keycode(detail), modifier_flags(), 0};
    }
    case RawInput::ButtonDown: {
      // Returns before buttons_ is touched, so scrolling can't turn later motion into a drag.
      if (is_wheel(detail)) return InputEvent{type::kScrollWheel, 0, modifier_flags(), 0};
      if (detail <= 255) buttons_.set(index);
      const std::uint32_t event_type = detail == 1   ? type::kLeftMouseDown
                                       : detail == 3 ? type::kRightMouseDown
                                                     : type::kOtherMouseDown;
      return InputEvent{event_type, 0, modifier_flags(), 0};
    }
    case RawInput::ButtonUp:
      if (detail <= 255) buttons_.reset(index);
      return std::nullopt;
    case RawInput::Motion: {
      if (buttons_.none()) return std::nullopt;
      const std::uint32_t event_type = buttons_.test(1)   ? type::kLeftMouseDragged
                                       : buttons_.test(3) ? type::kRightMouseDragged
                                                          : type::kOtherMouseDragged;
      return InputEvent{event_type, 0, modifier_flags(), 0};
    }
  }
  return std::nullopt;
}

std::uint64_t ServerClock::to_monotonic(std::uint32_t server_ms, std::int64_t now_ms) {
  constexpr std::int64_t kWrap = std::int64_t{1} << 32;
  // A step back by more than half the range is a wrap; a small one is an
  // event stamped a little earlier than the one before.
  if (offset_ && server_ms < last_server_ms_ && last_server_ms_ - server_ms > (kWrap >> 1)) wrapped_ += kWrap;
  last_server_ms_ = server_ms;
  // After 4294967290, a stamp of 5 counts as a wrap, and server becomes 4294967301, 11 ms later.
  const std::int64_t server = wrapped_ + server_ms;
  const std::int64_t offset = now_ms - server;
  if (!offset_ || offset < *offset_) offset_ = offset;
  const std::int64_t at = server + *offset_;
  // A smaller offset can pull a later event behind an earlier answer. Stamp 1000 read at 5003
  // answers 5003; stamp 1001 read at 5002 lowers the offset to 4001 and gives 5002, so 5003 is
  // answered again. The inner max keeps a negative time from becoming a huge unsigned one.
  last_answer_ = std::max(last_answer_, static_cast<std::uint64_t>(std::max<std::int64_t>(at, 0)));
  return last_answer_;
}

}  // namespace murla::platform::x11
