#pragma once
// The voice runtime's side of the trigger: taking the pending toggle,
// reporting whether it records and its overall state (tray menu and the
// tray's badge label follow it), and giving the focus back to the captured
// target application.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/command.h"
#include "platform/services.h"

namespace murla::commands::runtime {

struct RuntimeState {
  std::string_view name;
  bool recording_active;
  bool meeting_items;
  std::string_view badge;  // "" for none
};

// "idle", "input-recording", "meeting-recording", "meeting-paused".
std::optional<RuntimeState> find_runtime_state(std::string_view name);

// The tray menu of "main-tray" for a runtime state.
std::vector<platform::TrayMenuItem> tray_menu_for(const RuntimeState& state);

// Sets the recording flag, the tray menu and the badge label;
// "invalid_voice_runtime_state" for a name outside the four.
Status set_voice_runtime_state(platform::App& app, std::string_view name);

// From now on the pages are told whenever take_pending_voice_trigger would
// answer null (the runtime has polled before and no toggle waits), so that
// the overlay's poll every 120 ms need not reach this process while nothing
// happens. Without the trigger delivery state it does nothing.
void answer_idle_trigger_polls_in_page(platform::App& app);

}  // namespace murla::commands::runtime

namespace murla::commands::runtime::ops {

bridge::CommandOutcome take_pending_voice_trigger(bridge::CommandCall& call);
// The audio the early capture recorded before the page's first sample
// ("headPcmBase64": the page's first 16 kHz mono s16 samples): {"pcmBase64",
// "samples"}; fails with the early capture's reason (nothing to prepend).
bridge::CommandOutcome take_early_capture(bridge::CommandCall& call);
// Stops the early capture and forgets its audio.
bridge::CommandOutcome drop_early_capture(bridge::CommandCall& call);
bridge::CommandOutcome ack_voice_trigger_wake(bridge::CommandCall& call);
bridge::CommandOutcome set_recording_active(bridge::CommandCall& call);
bridge::CommandOutcome set_voice_runtime_state(bridge::CommandCall& call);

}  // namespace murla::commands::runtime::ops
