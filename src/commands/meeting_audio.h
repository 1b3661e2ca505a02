#pragma once
// The meeting audio commands over the meeting audio manager
// (meeting_audio/meeting_audio.h) and the store's segment records.

#include "bridge/command.h"

// The operations of the meeting audio commands, as the command table lists them.
namespace murla::commands::meeting_audio::ops {

bridge::CommandOutcome meeting_delete_with_audio(bridge::CommandCall& call);
bridge::CommandOutcome meeting_audio_begin(bridge::CommandCall& call);
bridge::CommandOutcome meeting_audio_append(bridge::CommandCall& call);
bridge::CommandOutcome meeting_audio_finish(bridge::CommandCall& call);
bridge::CommandOutcome meeting_audio_abort(bridge::CommandCall& call);
bridge::CommandOutcome meeting_audio_delete_segment(bridge::CommandCall& call);
bridge::CommandOutcome meeting_audio_export_segment(bridge::CommandCall& call);

}  // namespace murla::commands::meeting_audio::ops
