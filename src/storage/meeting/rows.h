#pragma once
// How meeting rows become records, and the two reads that every meeting
// operation shares. Everything here runs inside the caller's hold of the
// store's connection lock.

#include <optional>
#include <string_view>

#include "base/result.h"
#include "storage/meeting/records.h"
#include "storage/sql/sqlite.h"
#include "storage/sql/store_error.h"

namespace murla::storage::meeting {

// The session columns every session read selects, in this order.
inline constexpr std::string_view kSessionColumns =
    "id,title,status,started_at,ended_at,duration_sec,last_checkpoint_at,audio_capture_enabled,recovery_reason,"
    "input_session_id,recovery_claim_id,created_at,updated_at";
// The segment columns every segment read selects, in this order.
inline constexpr std::string_view kSegmentColumns =
    "id,meeting_id,segment_index,started_at,ended_at,start_offset_ms,end_offset_ms,stable_text,draft_text,"
    "transcript_revision,status,audio_file_path,created_at,updated_at";

// The conversion error of a stored status text outside the vocabulary, in
// column `index`: "Conversion error from type Text at index: 2, invalid
// meeting status \"Recording\"".
StoreError invalid_stored_status(int index, std::string_view stored);

// The current row of a statement that selected kSessionColumns or kSegmentColumns.
Result<MeetingSessionRecord, StoreError> session_from_row(const sql::Statement& row);
Result<MeetingSegmentRecord, StoreError> segment_from_row(const sql::Statement& row);

// The session by id, or nullopt when there is none.
Result<std::optional<MeetingSessionRecord>, StoreError> get_session(sql::Connection& connection,
                                                                    std::string_view meeting_id);
// The session and its segments by ascending index, or nullopt when the
// session is absent. One row that does not map fails the whole read.
Result<std::optional<MeetingDetail>, StoreError> get_detail(sql::Connection& connection, std::string_view meeting_id);

}  // namespace murla::storage::meeting
