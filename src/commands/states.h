#pragma once
// The shared states that command operations are handed, each found in the
// application's state registry by its type. The parameter name is the one the
// state-not-managed text names; the description is how listings write it.

#include "bridge/command.h"
#include "context/context_detector.h"
#include "early_capture/early_capture.h"
#include "keyboard/trigger_delivery_state.h"
#include "keyboard/voice_trigger_manager.h"
#include "meeting_audio/meeting_audio.h"
#include "storage/storage.h"
#include "window/window_state.h"

namespace murla::commands {

inline constexpr bridge::StateTag kApp = bridge::kAppState;
inline constexpr bridge::StateTag kStorage = bridge::state<murla::storage::Storage>("storage", "store");
inline constexpr bridge::StateTag kMeetingAudio =
    bridge::state<murla::meeting_audio::MeetingAudioManager>("manager", "meeting audio manager");
inline constexpr bridge::StateTag kTriggerManager =
    bridge::state<murla::keyboard::VoiceTriggerManager>("manager", "trigger-key manager");
inline constexpr bridge::StateTag kDelivery =
    bridge::state<murla::keyboard::TriggerDeliveryState>("delivery", "trigger delivery state");
inline constexpr bridge::StateTag kEarlyCapture =
    bridge::state<murla::early_capture::EarlyCapture>("earlyCapture", "early capture");
inline constexpr bridge::StateTag kWindowState =
    bridge::state<murla::window::WindowState>("windowState", "window state");
inline constexpr bridge::StateTag kDetector =
    bridge::state<murla::context::ContextDetector>("detector", "context detector");

}  // namespace murla::commands
