#pragma once
// Trigger-key start-up: the manager built from the stored key.

#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "bridge/command.h"
#include "keyboard/voice_trigger_manager.h"

namespace murla::storage {
class Storage;
}
namespace murla::platform {
class App;
}

namespace murla::commands::voice_trigger {

// Armed with the stored "voiceTriggerKey" when it names a supported key and
// "voiceTriggerSetupVersion" is the integer 1; unconfigured otherwise
// (missing or unreadable settings count as absent). Never fails.
std::shared_ptr<keyboard::VoiceTriggerManager> manager_from_storage(murla::storage::Storage& store);

// "Murla - 尚未设置语音触发键", or "Murla - 按 {label} 开始或结束语音输入".
std::string tray_tooltip(std::optional<keyboard::policy::VoiceTriggerKey> committed);
// Sets that tooltip on the tray "main-tray"; a missing tray or a failure is ignored.
void update_tray_tooltip(platform::App& app, std::optional<keyboard::policy::VoiceTriggerKey> committed);

// `get_voice_trigger_options`: the ten descriptors in key order.
Json voice_trigger_options();
// `cancel_voice_trigger_test`: back to the committed key.
void cancel_voice_trigger_test(keyboard::VoiceTriggerManager& manager);
// `clear_voice_trigger_key`: removes the two settings, then the key, then
// resets the tooltip. A store failure changes nothing and is its text.
Status clear_voice_trigger_key(platform::App& app, keyboard::VoiceTriggerManager& manager, murla::storage::Storage& store);

}  // namespace murla::commands::voice_trigger

// The operations of this group's commands, as the command table lists them.
namespace murla::commands::voice_trigger::ops {

bridge::CommandOutcome get_voice_trigger_options(bridge::CommandCall& call);
bridge::CommandOutcome cancel_voice_trigger_test(bridge::CommandCall& call);
bridge::CommandOutcome clear_voice_trigger_key(bridge::CommandCall& call);

}  // namespace murla::commands::voice_trigger::ops
