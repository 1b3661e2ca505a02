#pragma once
// The meeting store's commands: reads, placeholders, checkpoints,
// transitions, deletion of meetings without audio, the audio capture switch
// and start-up recovery. Each forwards to the store operation of the same
// name and answers the store's error text unchanged.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bridge/command.h"
#include "storage/meeting/records.h"
#include "storage/sql/store_error.h"

namespace murla::storage {
class Storage;
}

namespace murla::commands::meeting {

using murla::storage::Storage;
using murla::storage::StoreError;

// The refusal of meeting_delete for a meeting with recorded audio: such a
// meeting is deleted only together with its files (meeting_delete_with_audio).
inline constexpr std::string_view kHasLocalAudioText = "会议包含本地录音，必须使用协调删除";

// meeting_delete: false for an unknown id; refused with kHasLocalAudioText
// when any segment has an audio file, and then nothing is deleted.
Result<bool> delete_meeting(Storage& store, std::string_view meeting_id);

// What the placeholder's failure line names after "code=": the class name of
// a failure that came from SQLite (storage::sqlite_error_class_name),
// "non_sqlite" for any other.
std::string_view placeholder_failure_code(const StoreError& error);

// meeting_create_placeholder: the store operation, then one diagnostic log
// line, "[meeting-diag] placeholder persisted" or "[meeting-diag] placeholder
// failed code=" and placeholder_failure_code.
Result<murla::storage::meeting::MeetingDetail, StoreError> create_placeholder(
    Storage& store, const murla::storage::meeting::MeetingSessionRecord& session,
    const murla::storage::meeting::MeetingSegmentRecord& segment);

}  // namespace murla::commands::meeting

// The operations of this group's commands, as the command table lists them.
namespace murla::commands::meeting::ops {

bridge::CommandOutcome meeting_get(bridge::CommandCall& call);
bridge::CommandOutcome meeting_list(bridge::CommandCall& call);
bridge::CommandOutcome meeting_delete(bridge::CommandCall& call);
bridge::CommandOutcome meeting_checkpoint(bridge::CommandCall& call);
bridge::CommandOutcome meeting_transition(bridge::CommandCall& call);
bridge::CommandOutcome meeting_create_placeholder(bridge::CommandCall& call);
bridge::CommandOutcome meeting_discard_placeholder(bridge::CommandCall& call);
bridge::CommandOutcome meeting_set_audio_capture_enabled(bridge::CommandCall& call);
bridge::CommandOutcome meeting_mark_incomplete_recoverable(bridge::CommandCall& call);

}  // namespace murla::commands::meeting::ops
