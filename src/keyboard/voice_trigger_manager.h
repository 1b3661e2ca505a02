#pragma once
// The trigger-key manager: which key is committed and how the key is being
// used right now (unconfigured, under test, armed). One shared object for the
// whole process; the key monitor's tap callback and the trigger-key commands
// both go through it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "keyboard/policy.h"

namespace murla::keyboard {

struct PressIdle {};
struct PressDown {
  std::uint64_t at_ms;
};
struct PressDisabled {};
using PressState = std::variant<PressIdle, PressDown, PressDisabled>;

struct ModeUnconfigured {};
struct ModeTesting {
  policy::VoiceTriggerKey key;
  std::uint8_t taps = 0;
};
struct ModeArmed {
  policy::VoiceTriggerKey key;
};
using TriggerMode = std::variant<ModeUnconfigured, ModeTesting, ModeArmed>;

struct ManagedTriggerState {
  PressState press = PressDisabled{};
  std::optional<std::uint64_t> last_tap_ms;
  bool interrupted = false;
  TriggerMode mode = ModeUnconfigured{};
  std::optional<policy::VoiceTriggerKey> committed;
};

class VoiceTriggerManager {
 public:
  static constexpr std::string_view kStateTypeName = "murla::keyboard::VoiceTriggerManager";

  // With a committed key: armed with it, presses idle. Without one:
  // unconfigured, presses disabled.
  explicit VoiceTriggerManager(std::optional<policy::VoiceTriggerKey> committed = std::nullopt);

  VoiceTriggerManager(const VoiceTriggerManager&) = delete;
  VoiceTriggerManager& operator=(const VoiceTriggerManager&) = delete;

  std::optional<policy::VoiceTriggerKey> committed_key() const;
  ManagedTriggerState snapshot() const;

  // Written by the key monitor: true while its event tap runs, and from the
  // start of a monitor thread until it ends.
  std::atomic<bool> monitor_running{false};
  std::atomic<bool> monitor_started{false};

 private:
  mutable std::mutex mutex_;
  ManagedTriggerState state_;
};

}  // namespace murla::keyboard
