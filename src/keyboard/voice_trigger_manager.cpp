/*
 * Turns raw press, release and other-input edges into test taps or toggles with a small state
 * machine. The press state decides whether an edge counts at all, and the mode decides what an
 * accepted tap becomes. A new key goes through begin_test, two taps, can_commit and commit_test,
 * while cancel_test falls back to the committed key. All of this state sits behind one mutex, so
 * edges and commands from different threads are applied one at a time.
 */
#include "keyboard/voice_trigger_manager.h"

#include <algorithm>

namespace murla::keyboard {

VoiceTriggerManager::VoiceTriggerManager(std::optional<policy::VoiceTriggerKey> committed) {
  if (committed) {
    state_.press = PressIdle{};
    state_.mode = ModeArmed{*committed};
    state_.committed = committed;
  }
}

std::optional<policy::VoiceTriggerKey> VoiceTriggerManager::committed_key() const {
  std::lock_guard lock(mutex_);
  return state_.committed;
}

std::optional<policy::VoiceTriggerKey> VoiceTriggerManager::configured_key() const {
  std::lock_guard lock(mutex_);
  if (const auto* testing = std::get_if<ModeTesting>(&state_.mode)) return testing->key;
  if (const auto* armed = std::get_if<ModeArmed>(&state_.mode)) return armed->key;
  return std::nullopt;
}

std::optional<RuntimeEmission> VoiceTriggerManager::handle(TriggerEdge edge, std::uint64_t t) {
  std::lock_guard lock(mutex_);
  return handle_locked(edge, t);
}

// Press and release run under one lock, so no edge from the monitor can fall between them. If the
// key is already held, the press is ignored and the release ends the held press, timed from its
// real start.
std::optional<RuntimeEmission> VoiceTriggerManager::command_tap(std::uint64_t t) {
  std::lock_guard lock(mutex_);
  if (std::holds_alternative<PressDisabled>(state_.press)) return RuntimeEmission{Toggle{}};
  (void)handle_locked(TriggerEdge::Press, t);
  return handle_locked(TriggerEdge::Release, t);
}

// The caller must hold mutex_; it is not recursive, so the public methods call this one and not
// each other.
std::optional<RuntimeEmission> VoiceTriggerManager::handle_locked(TriggerEdge edge, std::uint64_t t) {
  constexpr std::uint64_t kMaxHoldMs = 700;
  constexpr std::uint64_t kMinGapMs = 400;
  auto& s = state_;
  if (std::holds_alternative<PressDisabled>(s.press)) return std::nullopt;
  switch (edge) {
    case TriggerEdge::Press:
      // A repeated press while the key is down changes nothing, so the hold is timed from the
      // first one.
      if (std::holds_alternative<PressIdle>(s.press)) {
        s.press = PressDown{t};
        s.interrupted = false;
      }
      return std::nullopt;
    case TriggerEdge::OtherInput:
      if (std::holds_alternative<PressDown>(s.press)) s.interrupted = true;
      return std::nullopt;
    case TriggerEdge::Release: break;
  }
  const auto* down = std::get_if<PressDown>(&s.press);
  // The time is copied out first because the next assignment destroys the PressDown that `down`
  // points to.
  const std::optional<std::uint64_t> pressed_at = down ? std::optional(down->at_ms) : std::nullopt;
  s.press = PressIdle{};
  if (!pressed_at) return std::nullopt;
  const bool interrupted = s.interrupted;
  s.interrupted = false;
  const std::uint64_t d = *pressed_at;
  // The order check comes first because the unsigned difference would wrap. A press at 1000
  // released at 1700 still counts; at 1701 it does not.
  if (t < d || t - d > kMaxHoldMs || interrupted) return std::nullopt;
  if (s.last_tap_ms) {
    // A time before the last tap counts as no gap and is refused. After a tap at 1000, one at 1399
    // is dropped and one at 1400 accepted; a dropped tap does not restart the gap.
    const std::uint64_t since = t < *s.last_tap_ms ? 0 : t - *s.last_tap_ms;
    if (since < kMinGapMs) return std::nullopt;
  }
  s.last_tap_ms = t;
  if (auto* testing = std::get_if<ModeTesting>(&s.mode)) {
    // The count stops at 2, so further taps keep reporting 2 and the byte cannot overflow.
    testing->taps = static_cast<std::uint8_t>(std::min<int>(testing->taps + 1, 2));
    return RuntimeEmission{TestTap{testing->taps}};
  }
  if (std::holds_alternative<ModeArmed>(s.mode)) return RuntimeEmission{Toggle{}};
  return std::nullopt;
}

void VoiceTriggerManager::begin_test(policy::VoiceTriggerKey key) {
  std::lock_guard lock(mutex_);
  // The committed key is left alone, so cancel_test can return to it. Setting the press to idle
  // also lets edges through when no key was set up before.
  state_.mode = ModeTesting{key, 0};
  state_.press = PressIdle{};
  state_.last_tap_ms.reset();
  state_.interrupted = false;
}

Result<policy::VoiceTriggerKey> VoiceTriggerManager::can_commit() const {
  std::lock_guard lock(mutex_);
  if (const auto* testing = std::get_if<ModeTesting>(&state_.mode)) {
    if (testing->taps >= 2) return testing->key;
    return make_error(std::string(kTestTwice));
  }
  return make_error(std::string(kNoKeyUnderTest));
}

// Arms the key it is given without looking at the taps; that rule lives in can_commit, which takes
// the lock separately.
void VoiceTriggerManager::commit_test(policy::VoiceTriggerKey key) {
  std::lock_guard lock(mutex_);
  state_.committed = key;
  state_.mode = ModeArmed{key};
  state_.press = PressIdle{};
  state_.last_tap_ms.reset();
  state_.interrupted = false;
}

void VoiceTriggerManager::cancel_test() {
  std::lock_guard lock(mutex_);
  if (state_.committed) {
    state_.mode = ModeArmed{*state_.committed};
    state_.press = PressIdle{};
  } else {
    state_.mode = ModeUnconfigured{};
    state_.press = PressDisabled{};
  }
  state_.last_tap_ms.reset();
  state_.interrupted = false;
}

// With presses disabled, handle emits nothing, while command_tap still yields a toggle.
void VoiceTriggerManager::clear() {
  std::lock_guard lock(mutex_);
  state_.committed.reset();
  state_.mode = ModeUnconfigured{};
  state_.press = PressDisabled{};
}

ManagedTriggerState VoiceTriggerManager::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace murla::keyboard
