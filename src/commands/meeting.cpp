/*
 * Turns command calls into meeting store operations and their results into JSON. Apart from
 * deletion, an operation reads its arguments, runs a store method and hands the result to outcome,
 * which yields the JSON form or the store's error text. Deletion looks at the meeting's segments
 * before it removes anything, and placeholder creation also logs how it went. Input records are
 * parsed before the store is called, so a malformed one changes nothing.
 */
#include "commands/meeting.h"

#include <algorithm>
#include <utility>

#include "diagnostics/diagnostic_log.h"
#include "storage/as_error.h"
#include "storage/storage.h"

namespace murla::commands::meeting {
namespace {

using namespace murla::storage::meeting;

// A store result as a command's answer: the JSON form of the value, or the
// store error's display text.
template <class T, class ToJson>
bridge::CommandOutcome outcome(Result<T, StoreError> result, ToJson to_json_value) {
  if (!result) return murla::storage::as_error(result.error());
  return to_json_value(result.value());
}

template <class T>
bridge::CommandOutcome record_outcome(Result<T, StoreError> result) {
  // The lambda is needed because to_json is an overload set and cannot be passed by name; here T
  // picks the overload.
  return outcome(std::move(result), [](const T& value) { return to_json(value); });
}

bridge::CommandOutcome bool_outcome(Result<bool, StoreError> result) {
  return outcome(std::move(result), [](bool value) { return Json(value); });
}

}  // namespace

Result<bool> delete_meeting(Storage& store, std::string_view meeting_id) {
  auto detail = store.meeting_get(meeting_id);
  if (!detail) return murla::storage::as_error(detail.error());
  // An unknown meeting is a successful false, and the store's delete is not called.
  if (!detail.value()) return false;
  const auto& segments = detail.value()->segments;
  // One segment with a path is enough to refuse. With no segments any_of is false, so the meeting
  // goes on to deletion.
  if (std::any_of(segments.begin(), segments.end(),
                  [](const MeetingSegmentRecord& segment) { return segment.audio_file_path.has_value(); })) {
    return make_error(std::string(kHasLocalAudioText));
  }
  auto deleted = store.meeting_delete(meeting_id);
  if (!deleted) return murla::storage::as_error(deleted.error());
  return deleted.value();
}

std::string_view placeholder_failure_code(const StoreError& error) {
  // The SQLite code is consulted only for the Database kind; other kinds share one name.
  if (error.kind() == StoreError::Kind::Database) return murla::storage::sqlite_error_class_name(error.sqlite_code());
  return "non_sqlite";
}

Result<MeetingDetail, StoreError> create_placeholder(Storage& store, const MeetingSessionRecord& session,
                                                     const MeetingSegmentRecord& segment) {
  auto created = store.meeting_create_placeholder(session, segment);
  if (created) {
    diagnostics::write_log_line("[meeting-diag] placeholder persisted");
  } else {
    // Only the class name goes into the log. The full error still reaches the caller through the
    // returned result.
    diagnostics::write_log_line("[meeting-diag] placeholder failed code=" +
                                std::string(placeholder_failure_code(created.error())));
  }
  return created;
}

}  // namespace murla::commands::meeting

namespace murla::commands::meeting::ops {

using namespace murla::storage::meeting;

bridge::CommandOutcome meeting_get(bridge::CommandCall& call) {
  // An empty optional is answered as JSON null, which is a success; only a store failure becomes
  // an error.
  return outcome(call.state<Storage>().meeting_get(call.text("meetingId")),
                 [](const std::optional<MeetingDetail>& detail) { return detail ? to_json(*detail) : Json(nullptr); });
}

bridge::CommandOutcome meeting_list(bridge::CommandCall& call) {
  // Stays empty when no query was given, so the store can tell that from a query that was. A given
  // query that cannot be read is refused, not ignored.
  std::optional<MeetingListQuery> query;
  if (call.given("query")) {
    auto read = read_list_query(call.json("query"));
    if (!read) return read.take_error();
    query = std::move(read).value();
  }
  return record_outcome(call.state<Storage>().meeting_list(query));
}

bridge::CommandOutcome meeting_delete(bridge::CommandCall& call) {
  // Goes through delete_meeting and not straight to the store, because the refusal of meetings
  // with audio is made there.
  auto deleted = delete_meeting(call.state<Storage>(), call.text("meetingId"));
  if (!deleted) return deleted.take_error();
  return Json(deleted.value());
}

bridge::CommandOutcome meeting_checkpoint(bridge::CommandCall& call) {
  auto input = read_checkpoint_input(call.json("input"));
  if (!input) return input.take_error();
  return record_outcome(call.state<Storage>().meeting_checkpoint(input.value()));
}

bridge::CommandOutcome meeting_transition(bridge::CommandCall& call) {
  auto update = read_status_update(call.json("input"));
  if (!update) return update.take_error();
  return record_outcome(call.state<Storage>().meeting_transition(update.value()));
}

bridge::CommandOutcome meeting_create_placeholder(bridge::CommandCall& call) {
  // Both records must be readable before anything is stored. When both are malformed, the
  // session's error is the one answered.
  auto session = read_session_record(call.json("session"));
  if (!session) return session.take_error();
  auto segment = read_segment_record(call.json("segment"));
  if (!segment) return segment.take_error();
  return record_outcome(create_placeholder(call.state<Storage>(), session.value(), segment.value()));
}

bridge::CommandOutcome meeting_discard_placeholder(bridge::CommandCall& call) {
  return bool_outcome(call.state<Storage>().meeting_discard_placeholder(call.text("meetingId")));
}

bridge::CommandOutcome meeting_set_audio_capture_enabled(bridge::CommandCall& call) {
  return record_outcome(call.state<Storage>().meeting_set_audio_capture_enabled(
      call.text("meetingId"), call.boolean("enabled"), call.i64("updatedAt")));
}

bridge::CommandOutcome meeting_mark_incomplete_recoverable(bridge::CommandCall& call) {
  // The time is the caller's nowMs; no clock is read here.
  return record_outcome(call.state<Storage>().meeting_mark_incomplete_recoverable(call.i64("nowMs")));
}

}  // namespace murla::commands::meeting::ops
