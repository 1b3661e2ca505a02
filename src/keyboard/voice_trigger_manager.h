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

#include "base/result.h"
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

enum class TriggerEdge { Press, Release, OtherInput };

struct TestTap {
  std::uint8_t count;
};
struct Toggle {};
using RuntimeEmission = std::variant<TestTap, Toggle>;

inline constexpr std::string_view kNoKeyUnderTest = "当前没有正在测试的按键";
inline constexpr std::string_view kTestTwice = "请先完成两次按键测试";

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
  // The key under test while testing, the armed key while armed, else none.
  std::optional<policy::VoiceTriggerKey> configured_key() const;
  ManagedTriggerState snapshot() const;

  // One edge from the key monitor at `t_ms` (the monitor's monotonic clock):
  // a tap is a press and release within 700 ms with no other input between,
  // at least 400 ms after the previous accepted tap.
  std::optional<RuntimeEmission> handle(TriggerEdge edge, std::uint64_t t_ms);
  // A tap asked for by command (`murla --toggle`, a desktop shortcut that
  // runs it) at `t_ms`: a press and release of the key at that moment, under
  // the same rules; a toggle when no key is set up, since the desktop's
  // shortcut is then the only trigger there is.
  std::optional<RuntimeEmission> command_tap(std::uint64_t t_ms);

  void begin_test(policy::VoiceTriggerKey key);
  // The key under test once it has two taps; otherwise the refusal text.
  Result<policy::VoiceTriggerKey> can_commit() const;
  void commit_test(policy::VoiceTriggerKey key);
  void cancel_test();
  void clear();

  // Written by the key monitor: true while its event tap runs, and from the
  // start of a monitor thread until it ends.
  std::atomic<bool> monitor_running{false};
  std::atomic<bool> monitor_started{false};

 private:
  std::optional<RuntimeEmission> handle_locked(TriggerEdge edge, std::uint64_t t_ms);

  mutable std::mutex mutex_;
  ManagedTriggerState state_;
};

}  // namespace murla::keyboard
