#pragma once
// Small builders of meeting records for the meeting store's tests.

#include <cstdint>
#include <string>

#include "storage/meeting/records.h"

namespace murla::testing {

using storage::meeting::MeetingCheckpointInput;
using storage::meeting::MeetingSegmentRecord;
using storage::meeting::MeetingSegmentStatus;
using storage::meeting::MeetingSessionRecord;
using storage::meeting::MeetingStatus;
using storage::meeting::MeetingStatusUpdate;

inline std::string segment_id(const std::string& meeting_id, std::int64_t index) {
  return meeting_id + "-segment-" + std::to_string(index);
}

// A session as the web UI creates a placeholder: started at `started_at`,
// checkpointed, created and updated then.
inline MeetingSessionRecord session_record(const std::string& id, MeetingStatus status = MeetingStatus::Promoting,
                                           std::int64_t started_at = 1000) {
  MeetingSessionRecord session;
  session.id = id;
  session.title = "Meeting " + id;
  session.status = status;
  session.started_at = started_at;
  session.last_checkpoint_at = started_at;
  session.created_at = started_at;
  session.updated_at = started_at;
  return session;
}

inline MeetingSegmentRecord segment_record(const std::string& meeting_id, std::int64_t index = 0,
                                           MeetingSegmentStatus status = MeetingSegmentStatus::Draft) {
  MeetingSegmentRecord segment;
  segment.id = segment_id(meeting_id, index);
  segment.meeting_id = meeting_id;
  segment.segment_index = index;
  segment.started_at = 1000 + index;
  segment.start_offset_ms = index * 60'000;
  segment.status = status;
  segment.created_at = 1000;
  segment.updated_at = 1000;
  return segment;
}

// A checkpoint of segment `index` at `revision`, keeping the meeting "recording".
inline MeetingCheckpointInput checkpoint_input(const std::string& meeting_id, std::int64_t index, std::int64_t revision,
                                               std::int64_t at) {
  MeetingCheckpointInput input;
  input.meeting_id = meeting_id;
  input.segment_id = segment_id(meeting_id, index);
  input.segment_index = index;
  input.started_at = 1000 + index;
  input.stable_text = "stable r" + std::to_string(revision);
  input.draft_text = "draft r" + std::to_string(revision);
  input.transcript_revision = revision;
  input.status = MeetingSegmentStatus::Draft;
  input.session_status = MeetingStatus::Recording;
  input.start_offset_ms = index * 60'000;
  input.duration_sec = static_cast<double>(revision);
  input.checkpoint_at = at;
  return input;
}

inline MeetingStatusUpdate status_update(const std::string& meeting_id, MeetingStatus status,
                                         std::int64_t updated_at = 5000) {
  MeetingStatusUpdate update;
  update.meeting_id = meeting_id;
  update.status = status;
  update.duration_sec = 12.5;
  update.updated_at = updated_at;
  return update;
}

}  // namespace murla::testing
