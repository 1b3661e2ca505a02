#pragma once
// The trigger-key commands and start-up: the manager built from the stored
// key, the first-run test, commit and clear, the status and the tray tooltip.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
namespace murla::keyboard::macos {
class KeyMonitor;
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

// What the status reports of the system's permissions, read by the caller.
struct TriggerPermissions {
  bool accessibility_granted = false;  // the accessibility bus answers
  bool listen_event_granted = false;   // global raw input events can be watched
};

// `VoiceTriggerStatus`: {"configured", "key", "displayLabel", "setupVersion",
// "monitorHealthy", "accessibilityGranted", "inputMonitoringGranted"} from
// the committed key, a fresh read of "voiceTriggerSetupVersion" (0 unless a
// non-negative integer that fits 32 bits), the monitor's health and the
// permissions. Input monitoring counts as granted while the monitor runs.
Json voice_trigger_status(const keyboard::VoiceTriggerManager& manager, murla::storage::Storage& store,
                          const TriggerPermissions& permissions);

// `begin_voice_trigger_test`: the key's descriptor. Parses the key (its
// error changes nothing), starts the test and makes sure the key monitor
// runs (waiting up to 500 ms for it).
Result<Json> begin_voice_trigger_test(keyboard::macos::KeyMonitor& monitor, keyboard::VoiceTriggerManager& manager,
                                      std::string_view key);

// `commit_voice_trigger_key`: the status after the commit. Only a key under
// test with two taps is saved; the store is written first, so a store
// failure leaves the store and the manager as they were. The committed key
// is watched from then on: the monitor is started again if it has ended
// since the test began.
Result<Json> commit_voice_trigger_key(platform::App& app, keyboard::macos::KeyMonitor& monitor,
                                      keyboard::VoiceTriggerManager& manager, murla::storage::Storage& store,
                                      const TriggerPermissions& permissions);

// `get_voice_trigger_options`: the ten descriptors in key order.
Json voice_trigger_options();
// `cancel_voice_trigger_test`: back to the committed key.
void cancel_voice_trigger_test(keyboard::VoiceTriggerManager& manager);
// `clear_voice_trigger_key`: removes the two settings, then the key, then
// resets the tooltip. A store failure changes nothing and is its text.
Status clear_voice_trigger_key(platform::App& app, keyboard::VoiceTriggerManager& manager,
                               murla::storage::Storage& store);

}  // namespace murla::commands::voice_trigger

// The operations of this group's commands, as the command table lists them.
namespace murla::commands::voice_trigger::ops {

bridge::CommandOutcome get_voice_trigger_status(bridge::CommandCall& call);
bridge::CommandOutcome get_voice_trigger_options(bridge::CommandCall& call);
// Both use the key monitor registered by setup (murla::keyboard::macos::KeyMonitor).
bridge::CommandOutcome begin_voice_trigger_test(bridge::CommandCall& call);
bridge::CommandOutcome commit_voice_trigger_key(bridge::CommandCall& call);
bridge::CommandOutcome cancel_voice_trigger_test(bridge::CommandCall& call);
bridge::CommandOutcome clear_voice_trigger_key(bridge::CommandCall& call);

}  // namespace murla::commands::voice_trigger::ops
