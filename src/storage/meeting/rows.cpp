/*
 * Maps rows of meeting_sessions and meeting_segments to records and reads one meeting by id, alone
 * or with its segments. The mapping goes by column position, so the column lists in the header,
 * the numbers here and the record fields have to change together. Stored status texts are parsed
 * on the way, and one that does not parse becomes a conversion error that travels up through
 * get_session and get_detail to the caller.
 */
#include "storage/meeting/rows.h"

#include <fmt/format.h>

#include <string>
#include <utility>

namespace murla::storage::meeting {
namespace {

// Zero-based places of status in kSessionColumns (id 0, title 1, status 2) and kSegmentColumns
// (transcript_revision 9, status 10). A column put in before status moves both the read and the
// index that the error reports.
constexpr int kSessionStatusColumn = 2;
constexpr int kSegmentStatusColumn = 10;

// The text in double quotes, with quotes, backslashes and control characters
// escaped, so that whatever was stored shows unambiguously in one line.
std::string escaped_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // character below 0x20. As unsigned it is 195 and gets copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

// Sessions and segments share this wording; the index, 2 or 10, tells which kind of row failed.
StoreError invalid_stored_status(int index, std::string_view stored) {
  return StoreError::conversion(ValueType::Text, index, "invalid meeting status " + escaped_quoted(stored));
}

Result<MeetingSessionRecord, StoreError> session_from_row(const sql::Statement& row) {
  const std::string stored_status = row.column_text(kSessionStatusColumn);
  const auto status = MeetingStatus::parse(stored_status);
  if (!status) return invalid_stored_status(kSessionStatusColumn, stored_status);
  MeetingSessionRecord record;
  record.id = row.column_text(0);
  record.title = row.column_text(1);
  record.status = *status;
  record.started_at = row.column_int64(3);
  // Nullable columns go through the optional readers, which keeps a meeting without an end apart
  // from one that ended at 0.
  record.ended_at = row.column_optional_int64(4);
  record.duration_sec = row.column_double(5);
  record.last_checkpoint_at = row.column_int64(6);
  record.audio_capture_enabled = row.column_int64(7) != 0;
  record.recovery_reason = row.column_optional_text(8);
  record.input_session_id = row.column_optional_text(9);
  record.recovery_claim_id = row.column_optional_text(10);
  record.created_at = row.column_int64(11);
  record.updated_at = row.column_int64(12);
  return record;
}

Result<MeetingSegmentRecord, StoreError> segment_from_row(const sql::Statement& row) {
  MeetingSegmentRecord record;
  record.id = row.column_text(0);
  record.meeting_id = row.column_text(1);
  record.segment_index = row.column_int64(2);
  record.started_at = row.column_int64(3);
  record.ended_at = row.column_optional_int64(4);
  record.start_offset_ms = row.column_int64(5);
  record.end_offset_ms = row.column_optional_int64(6);
  record.stable_text = row.column_text(7);
  record.draft_text = row.column_text(8);
  record.transcript_revision = row.column_int64(9);
  const std::string stored_status = row.column_text(kSegmentStatusColumn);
  const auto status = MeetingSegmentStatus::parse(stored_status);
  // The half-filled record is dropped here: a segment is returned complete or not at all.
  if (!status) return invalid_stored_status(kSegmentStatusColumn, stored_status);
  record.status = *status;
  record.audio_file_path = row.column_optional_text(11);
  record.created_at = row.column_int64(12);
  record.updated_at = row.column_int64(13);
  return record;
}

Result<std::optional<MeetingSessionRecord>, StoreError> get_session(sql::Connection& connection,
                                                                    std::string_view meeting_id) {
  auto statement = connection.prepare(fmt::format("SELECT {} FROM meeting_sessions WHERE id = ?1", kSessionColumns));
  if (!statement) return statement.take_error();
  statement->bind(1, meeting_id);
  // The id is the primary key, so a single step settles it: one row or none.
  auto row = statement->step();
  if (!row) return row.take_error();
  // Absence is a success with an empty optional; require_session is what turns it into an error.
  if (!row.value()) return std::optional<MeetingSessionRecord>();
  auto record = session_from_row(*statement);
  if (!record) return record.take_error();
  return std::optional<MeetingSessionRecord>(std::move(record).value());
}

Result<std::optional<MeetingDetail>, StoreError> get_detail(sql::Connection& connection, std::string_view meeting_id) {
  auto session = get_session(connection, meeting_id);
  if (!session) return session.take_error();
  if (!session.value()) return std::optional<MeetingDetail>();
  MeetingDetail detail{std::move(*session.value()), {}};

  // A session without segments still gives a detail, with an empty list. UNIQUE(meeting_id,
  // segment_index) rules out ties in this order.
  auto statement = connection.prepare(
      fmt::format("SELECT {} FROM meeting_segments WHERE meeting_id = ?1 ORDER BY segment_index ASC", kSegmentColumns));
  if (!statement) return statement.take_error();
  statement->bind(1, meeting_id);
  while (true) {
    auto row = statement->step();
    if (!row) return row.take_error();
    if (!row.value()) break;
    auto segment = segment_from_row(*statement);
    if (!segment) return segment.take_error();
    detail.segments.push_back(std::move(segment).value());
  }
  return std::optional<MeetingDetail>(std::move(detail));
}

}  // namespace murla::storage::meeting
