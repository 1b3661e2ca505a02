#pragma once
// The meetings' part of the store (the operations in this folder's
// *_operations.cpp). Each takes the store's mutex for its whole database
// work; every multi-row change is one "BEGIN IMMEDIATE" transaction, and a
// failure leaves both meeting tables as they were. Errors are the store's
// display texts ("Query returned no rows", "Invalid parameter name: ...",
// SQLite's own message). The store (storage::Storage) is one of these.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "storage/meeting/records.h"
#include "storage/sql/guarded_connection.h"
#include "storage/sql/store_error.h"

namespace murla::storage::meeting {

class MeetingStore : private sql::StorePart {
 public:
  // The meeting and its segments by ascending index; nullopt when absent.
  Result<std::optional<MeetingDetail>, StoreError> meeting_get(std::string_view meeting_id);
  // Sessions, newest start first, filtered and paged by `query` (none: all).
  Result<std::vector<MeetingSessionRecord>, StoreError> meeting_list(const std::optional<MeetingListQuery>& query);
  // Deletes the session and, through the foreign key, its segments; false
  // when no row matched. Audio files are not looked at here.
  Result<bool, StoreError> meeting_delete(std::string_view meeting_id);
  // The recorded segment files of an existing meeting, by ascending index.
  Result<std::vector<MeetingAudioPath>, StoreError> meeting_audio_paths(std::string_view meeting_id);
  // Inserts a new session with its first segment and answers the meeting as
  // stored. The segment must belong to the session.
  Result<MeetingDetail, StoreError> meeting_create_placeholder(const MeetingSessionRecord& session,
                                                               const MeetingSegmentRecord& segment);
  // Deletes the meeting only while it is still "promoting".
  Result<bool, StoreError> meeting_discard_placeholder(std::string_view meeting_id);
  // The segment's recorded file; nullopt when it has none, "Query returned
  // no rows" when there is no such segment.
  Result<std::optional<std::string>, StoreError> meeting_segment_audio_path(std::string_view meeting_id,
                                                                            std::int64_t segment_index);
  // Records (or with nullopt clears) the segment's file. The path must be
  // UTF-8 ("Invalid path: ..."); a missing segment is "Query returned no rows".
  Result<void, StoreError> meeting_set_segment_audio_path(std::string_view meeting_id, std::int64_t segment_index,
                                                          const std::optional<std::filesystem::path>& path);
  Result<MeetingSessionRecord, StoreError> meeting_set_audio_capture_enabled(std::string_view meeting_id, bool enabled,
                                                                             std::int64_t updated_at);
  // Start-up recovery: every meeting still in an active status becomes
  // "recoverable" ("app_restarted", no claim) and its open segments
  // "interrupted". Answers the changed sessions, newest start first.
  Result<std::vector<MeetingSessionRecord>, StoreError> meeting_mark_incomplete_recoverable(std::int64_t now_ms);
  // Writes the live transcript of a segment, ordered by revision; a closed
  // meeting or a stale revision is answered with applied false.
  Result<MeetingCheckpointResult, StoreError> meeting_checkpoint(const MeetingCheckpointInput& input);
  // Moves the meeting to a new status, guarded by the expected status and the
  // recovery claim; a refused guard answers the session unchanged.
  Result<MeetingSessionRecord, StoreError> meeting_transition(const MeetingStatusUpdate& update);

 protected:
  using StorePart::StorePart;
};

}  // namespace murla::storage::meeting
