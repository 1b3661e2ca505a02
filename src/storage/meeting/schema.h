#pragma once
// The meeting tables meeting_sessions and meeting_segments: the statement
// batches of the four migrations that build them. The store's migration
// runner runs each batch inside the migration's transaction.

#include <string_view>

namespace murla::storage::meeting {

// Migration 4, "add-meeting-storage": both tables and their three indexes.
extern const std::string_view kAddMeetingStorage;

// Migration 6, "add-meeting-local-status": rebuilds both tables, keeping every
// row, so that a meeting's status may also be "meeting_local". Needs foreign
// keys on, so that the renames carry the segments' reference along.
extern const std::string_view kAddMeetingLocalStatus;

// Migration 7, "bind-meeting-input-session": meeting_sessions.input_session_id.
extern const std::string_view kBindMeetingInputSession;

// Migration 8, "add-meeting-recovery-claim": meeting_sessions.recovery_claim_id.
extern const std::string_view kAddMeetingRecoveryClaim;

}  // namespace murla::storage::meeting
