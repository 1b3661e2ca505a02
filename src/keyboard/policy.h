#pragma once
// Which keys may serve as the global trigger key.

#include <array>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace murla::keyboard::policy {

enum class VoiceTriggerKey { OptionLeft, OptionRight, ControlRight, F13, F14, F15, F16, F17, F18, F19 };

inline constexpr std::array kAllVoiceTriggerKeys{
    VoiceTriggerKey::OptionLeft, VoiceTriggerKey::OptionRight, VoiceTriggerKey::ControlRight, VoiceTriggerKey::F13,
    VoiceTriggerKey::F14,        VoiceTriggerKey::F15,         VoiceTriggerKey::F16,          VoiceTriggerKey::F17,
    VoiceTriggerKey::F18,        VoiceTriggerKey::F19,
};

inline constexpr std::string_view kUnsupportedKeyError = "该按键不能作为 Murla 全局单键";

std::string_view key_id(VoiceTriggerKey key);
std::string_view display_label(VoiceTriggerKey key);

// Trims white space at both ends and matches the ten key ids exactly.
Result<VoiceTriggerKey> parse_voice_trigger_key(std::string_view text);

// {"key": id, "keyId": id, "displayLabel": label}, in that order.
Json trigger_descriptor(VoiceTriggerKey key);

}  // namespace murla::keyboard::policy
