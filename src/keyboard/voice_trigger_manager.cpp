#include "keyboard/voice_trigger_manager.h"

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

ManagedTriggerState VoiceTriggerManager::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace murla::keyboard
