// Checkpoints and guarded status transitions of a meeting. Both run in one
// "BEGIN IMMEDIATE" transaction from their first read to their last write,
// so the stored status and revision they decide on cannot change under them.
// A refusal is an answer, not an error: it rolls back and answers what is
// stored.

#include <utility>

#include "base/uuid.h"
#include "storage/meeting/meeting_store.h"
#include "storage/meeting/rows.h"

namespace murla::storage {

using namespace meeting;

namespace {

using sql::Connection;
using sql::Transaction;

// The segment a checkpoint writes over, when there is one.
struct ExistingSegment {
  std::string id;
  std::int64_t transcript_revision = 0;
};

// Ends a transaction that the operation itself refuses to commit. Unlike the
// clean-up after an error, a failing ROLLBACK here is the operation's error.
Result<void, StoreError> roll_back_refusal(Connection& connection) { return connection.execute_batch("ROLLBACK"); }

// The segment that checkpoint `input` lands on: found by its id (which must
// then have the input's meeting and index), else by the meeting's index.
Result<std::optional<ExistingSegment>, StoreError> find_checkpoint_segment(Connection& connection,
                                                                           const MeetingCheckpointInput& input) {
  auto by_id =
      connection.prepare("SELECT meeting_id,segment_index,transcript_revision FROM meeting_segments WHERE id = ?1");
  if (!by_id) return by_id.take_error();
  by_id->bind(1, input.segment_id);
  auto row = by_id->step();
  if (!row) return row.take_error();
  if (row.value()) {
    if (by_id->column_text(0) != input.meeting_id || by_id->column_int64(1) != input.segment_index) {
      return StoreError::invalid_parameter("segment identity does not match checkpoint");
    }
    return std::optional<ExistingSegment>(ExistingSegment{input.segment_id, by_id->column_int64(2)});
  }

  auto by_slot = connection.prepare(
      "SELECT id,transcript_revision FROM meeting_segments WHERE meeting_id = ?1 AND segment_index = ?2");
  if (!by_slot) return by_slot.take_error();
  by_slot->bind_all(input.meeting_id, input.segment_index);
  row = by_slot->step();
  if (!row) return row.take_error();
  if (!row.value()) return std::optional<ExistingSegment>();
  return std::optional<ExistingSegment>(ExistingSegment{by_slot->column_text(0), by_slot->column_int64(1)});
}

constexpr std::string_view kUpsertSegment =
    "INSERT INTO meeting_segments (id,meeting_id,segment_index,started_at,ended_at,start_offset_ms,end_offset_ms,"
    "stable_text,draft_text,transcript_revision,status,audio_file_path,created_at,updated_at) "
    "VALUES (?1,?2,?3,?4,NULL,?5,?6,?7,?8,?9,?10,?11,?12,?12) "
    "ON CONFLICT(id) DO UPDATE SET started_at=excluded.started_at,start_offset_ms=excluded.start_offset_ms,"
    "end_offset_ms=excluded.end_offset_ms,stable_text=excluded.stable_text,draft_text=excluded.draft_text,"
    "transcript_revision=excluded.transcript_revision,status=excluded.status,"
    "audio_file_path=COALESCE(excluded.audio_file_path,meeting_segments.audio_file_path),"
    "updated_at=excluded.updated_at";

// Whether transition `update` may change `stored`; the guards in their order.
bool transition_allowed(const MeetingStatusUpdate& update, const MeetingSessionRecord& stored) {
  if (update.expected_status) {
    if (*update.expected_status != stored.status) return false;
    if (!update.expected_recovery_claim_id && stored.recovery_claim_id) return false;
  }
  if (update.expected_recovery_claim_id) {
    if (!stored.recovery_claim_id || *stored.recovery_claim_id != *update.expected_recovery_claim_id) return false;
  }
  if (stored.status.is_final_for_transitions() && update.status != stored.status) return false;
  return true;
}

bool is_claim_id(const std::optional<std::string>& claim) { return !claim || parse_uuid(*claim).has_value(); }

}  // namespace

Result<MeetingCheckpointResult, StoreError> MeetingStore::meeting_checkpoint(const MeetingCheckpointInput& input) {
  return with_connection([&](Connection& connection) -> Result<MeetingCheckpointResult, StoreError> {
    auto transaction = Transaction::begin(connection, sql::Begin::Immediate);
    if (!transaction) return transaction.take_error();

    auto meeting = connection.prepare("SELECT last_checkpoint_at,status FROM meeting_sessions WHERE id = ?1");
    if (!meeting) return meeting.take_error();
    meeting->bind(1, input.meeting_id);
    auto found = meeting->step();
    if (!found) return found.take_error();
    if (!found.value()) return StoreError::no_rows();
    const std::int64_t stored_checkpoint_at = meeting->column_int64(0);
    const std::string stored_status = meeting->column_text(1);

    auto existing = find_checkpoint_segment(connection, input);
    if (!existing) return existing.take_error();
    const std::optional<ExistingSegment>& segment = existing.value();

    auto refuse = [&](std::int64_t revision) -> Result<MeetingCheckpointResult, StoreError> {
      if (auto rolled_back = roll_back_refusal(connection); !rolled_back) return rolled_back.take_error();
      return MeetingCheckpointResult{false, revision, stored_checkpoint_at};
    };

    // A closed meeting takes checkpoints only of its own status.
    const auto closed = MeetingStatus::parse(stored_status);
    if (closed && closed->is_closed_for_checkpoints() && input.session_status != *closed) {
      return refuse(segment ? segment->transcript_revision : input.transcript_revision);
    }
    if (segment && segment->id != input.segment_id) {
      return StoreError::invalid_parameter("segment index already belongs to another id");
    }
    if (segment && segment->transcript_revision > input.transcript_revision) {
      return refuse(segment->transcript_revision);
    }

    if (auto written = connection.execute(kUpsertSegment, input.segment_id, input.meeting_id, input.segment_index,
                                          input.started_at, input.start_offset_ms, input.end_offset_ms,
                                          input.stable_text, input.draft_text, input.transcript_revision,
                                          input.status.name(), input.audio_file_path, input.checkpoint_at);
        !written) {
      return written.take_error();
    }
    if (auto updated = connection.execute(
            "UPDATE meeting_sessions SET status=?1,duration_sec=?2,last_checkpoint_at=?3,updated_at=?3 WHERE id=?4",
            input.session_status.name(), input.duration_sec, input.checkpoint_at, input.meeting_id);
        !updated) {
      return updated.take_error();
    }
    if (connection.changes() != 1) return StoreError::no_rows();
    if (auto committed = transaction->commit(); !committed) return committed.take_error();
    return MeetingCheckpointResult{true, input.transcript_revision, input.checkpoint_at};
  });
}

Result<MeetingSessionRecord, StoreError> MeetingStore::meeting_transition(const MeetingStatusUpdate& update) {
  if (!is_claim_id(update.expected_recovery_claim_id) || !is_claim_id(update.recovery_claim_id)) {
    return StoreError::invalid_parameter("recovery claim id must be a UUID");
  }
  return with_connection([&](Connection& connection) -> Result<MeetingSessionRecord, StoreError> {
    auto transaction = Transaction::begin(connection, sql::Begin::Immediate);
    if (!transaction) return transaction.take_error();

    auto stored = get_session(connection, update.meeting_id);
    if (!stored) return stored.take_error();
    if (!stored.value()) return StoreError::no_rows();
    if (!transition_allowed(update, *stored.value())) {
      if (auto rolled_back = roll_back_refusal(connection); !rolled_back) return rolled_back.take_error();
      return std::move(*stored.value());
    }

    if (auto updated = connection.execute(
            "UPDATE meeting_sessions SET status=?1,duration_sec=?2,updated_at=?3,ended_at=?4,recovery_reason=?5,"
            "recovery_claim_id=?6 WHERE id=?7",
            update.status.name(), update.duration_sec, update.updated_at, update.ended_at, update.recovery_reason,
            update.recovery_claim_id, update.meeting_id);
        !updated) {
      return updated.take_error();
    }
    if (connection.changes() != 1) return StoreError::no_rows();

    auto changed = get_session(connection, update.meeting_id);
    if (!changed) return changed.take_error();
    if (!changed.value()) return StoreError::no_rows();
    if (auto committed = transaction->commit(); !committed) return committed.take_error();
    return std::move(*changed.value());
  });
}

}  // namespace murla::storage
