// The meeting store's reads, placeholders, deletion, segment audio paths,
// audio capture switch and start-up recovery.

#include <fmt/format.h>

#include <utility>

#include "base/text.h"
#include "storage/meeting/meeting_store.h"
#include "storage/meeting/rows.h"

namespace murla::storage {

using namespace meeting;

namespace {

using sql::Connection;
using sql::Transaction;

// The statuses start-up recovery counts as still running, as SQL.
constexpr std::string_view kActiveStatusList =
    "('promoting','meeting_local','recording','paused','reconnecting','finalizing')";

// Immediate takes SQLite's write lock at the start instead of at the first write. A method that
// reads before it writes, like the start-up recovery, thus cannot have another writer change the
// rows in between.
Result<Transaction, StoreError> begin_write(Connection& connection) {
  return Transaction::begin(connection, sql::Begin::Immediate);
}

// The session that must exist: a missing row is the no-rows error.
Result<MeetingSessionRecord, StoreError> require_session(Connection& connection, std::string_view meeting_id) {
  // Serves both as a check that the meeting exists and as the read-back after an update. A status
  // that does not parse is an error here too, even for callers that want only the check.
  auto session = get_session(connection, meeting_id);
  if (!session) return session.take_error();
  if (!session.value()) return StoreError::no_rows();
  return std::move(*session.value());
}

// Runs a statement that must change exactly one row.
template <class... Args>
Result<void, StoreError> change_one_row(Connection& connection, std::string_view statement, const Args&... args) {
  if (auto done = connection.execute(statement, args...); !done) return done;
  // The count belongs to the latest statement, so nothing may run between the two calls. SQLite
  // counts matched rows even if the new values equal the old, so writing the same value twice
  // still succeeds. The statement has already run when this fails; callers must return without
  // committing.
  if (connection.changes() != 1) return StoreError::no_rows();
  return {};
}

// The column's CHECK admits only 0 and 1; session_from_row reads the value back as a bool.
std::int64_t audio_flag(bool enabled) { return enabled ? 1 : 0; }

}  // namespace

// An unknown id gives an empty optional, unlike meeting_audio_paths, which answers it with the
// no-rows error.
Result<std::optional<MeetingDetail>, StoreError> MeetingStore::meeting_get(std::string_view meeting_id) {
  return with_connection([&](Connection& connection) { return get_detail(connection, meeting_id); });
}

// Lists sessions without their segments, latest start first; with no query it lists them all. One
// row whose status does not parse fails the whole list.
Result<std::vector<MeetingSessionRecord>, StoreError> MeetingStore::meeting_list(
    const std::optional<MeetingListQuery>& query) {
  // Negative bounds count as 0; no limit is -1, which SQLite reads as none.
  std::int64_t limit = -1;
  std::int64_t offset = 0;
  std::optional<MeetingStatus> status;
  if (query) {
    // A limit of -5 becomes 0 and gives an empty list. Passed on as it is, SQLite would take it
    // for no limit and return everything.
    if (query->limit) limit = std::max<std::int64_t>(*query->limit, 0);
    if (query->offset) offset = std::max<std::int64_t>(*query->offset, 0);
    status = query->status;
  }
  return with_connection([&](Connection& connection) -> Result<std::vector<MeetingSessionRecord>, StoreError> {
    // The filter shifts the parameter numbers: with a status, limit and offset are ?2 and ?3,
    // without one ?1 and ?2. The binding below has to branch on the same condition.
    auto statement = connection.prepare(
        status ? fmt::format(
                     "SELECT {} FROM meeting_sessions WHERE status = ?1 ORDER BY started_at DESC LIMIT ?2 OFFSET ?3",
                     kSessionColumns)
               : fmt::format("SELECT {} FROM meeting_sessions ORDER BY started_at DESC LIMIT ?1 OFFSET ?2",
                             kSessionColumns));
    if (!statement) return statement.take_error();
    if (status) {
      statement->bind_all(status->name(), limit, offset);
    } else {
      statement->bind_all(limit, offset);
    }
    std::vector<MeetingSessionRecord> sessions;
    while (true) {
      auto row = statement->step();
      if (!row) return row.take_error();
      if (!row.value()) return sessions;
      auto session = session_from_row(*statement);
      if (!session) return session.take_error();
      sessions.push_back(std::move(session).value());
    }
  });
}

// Deletes a meeting whatever its status, and its segments through the cascade; an unknown id gives
// false, not an error. The audio files are not touched, and the rows naming them are gone
// afterwards, so a caller that needs the paths must ask meeting_audio_paths first. The single
// statement needs no explicit transaction.
Result<bool, StoreError> MeetingStore::meeting_delete(std::string_view meeting_id) {
  return with_connection([&](Connection& connection) -> Result<bool, StoreError> {
    if (auto done = connection.execute("DELETE FROM meeting_sessions WHERE id = ?1", meeting_id); !done) {
      return done.take_error();
    }
    // SQLite leaves cascaded rows out of this count, so it is 1 for a deleted meeting however many
    // segments it had.
    const bool deleted = connection.changes() > 0;
    if (deleted) sql::forget_deleted_pages(connection);
    return deleted;
  });
}

Result<std::vector<MeetingAudioPath>, StoreError> MeetingStore::meeting_audio_paths(std::string_view meeting_id) {
  return with_connection([&](Connection& connection) -> Result<std::vector<MeetingAudioPath>, StoreError> {
    // Tells an unknown meeting, which is an error, from one without audio, which gives an empty
    // list. The segment query alone would return no rows for both.
    if (auto session = require_session(connection, meeting_id); !session) return session.take_error();
    auto statement = connection.prepare(
        "SELECT segment_index,audio_file_path FROM meeting_segments "
        "WHERE meeting_id=?1 AND audio_file_path IS NOT NULL ORDER BY segment_index ASC");
    if (!statement) return statement.take_error();
    statement->bind(1, meeting_id);
    std::vector<MeetingAudioPath> paths;
    while (true) {
      auto row = statement->step();
      if (!row) return row.take_error();
      if (!row.value()) return paths;
      // The query leaves out NULL paths, so the plain text reader is enough here.
      paths.push_back({statement->column_int64(0), statement->column_text(1)});
    }
  });
}

// Stores a session and its first segment in one transaction, so neither is kept without the other,
// and returns them as read back from the database. The status is taken as given, not forced to
// 'promoting'; meeting_discard_placeholder, however, removes only sessions in that status.
Result<MeetingDetail, StoreError> MeetingStore::meeting_create_placeholder(const MeetingSessionRecord& session,
                                                                           const MeetingSegmentRecord& segment) {
  // The foreign key would not catch this: a segment naming another existing meeting would be
  // stored under that one.
  if (segment.meeting_id != session.id) {
    return StoreError::invalid_parameter("segment.meetingId must match session.id");
  }
  return with_connection([&](Connection& connection) -> Result<MeetingDetail, StoreError> {
    auto transaction = begin_write(connection);
    if (!transaction) return transaction.take_error();
    // The session goes first because the segment's foreign key needs it to exist. Arguments bind
    // by position, ?1 to ?13, so the column list and the arguments must keep the same order.
    if (auto inserted = connection.execute(
            "INSERT INTO meeting_sessions (id,title,status,started_at,ended_at,duration_sec,last_checkpoint_at,"
            "audio_capture_enabled,recovery_reason,input_session_id,recovery_claim_id,created_at,updated_at) "
            "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)",
            session.id, session.title, session.status.name(), session.started_at, session.ended_at,
            session.duration_sec, session.last_checkpoint_at, audio_flag(session.audio_capture_enabled),
            session.recovery_reason, session.input_session_id, session.recovery_claim_id, session.created_at,
            session.updated_at);
        !inserted) {
      return inserted.take_error();
    }
    if (auto inserted = connection.execute(
            "INSERT INTO meeting_segments (id,meeting_id,segment_index,started_at,ended_at,start_offset_ms,"
            "end_offset_ms,stable_text,draft_text,transcript_revision,status,audio_file_path,created_at,updated_at) "
            "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
            segment.id, segment.meeting_id, segment.segment_index, segment.started_at, segment.ended_at,
            segment.start_offset_ms, segment.end_offset_ms, segment.stable_text, segment.draft_text,
            segment.transcript_revision, segment.status.name(), segment.audio_file_path, segment.created_at,
            segment.updated_at);
        !inserted) {
      return inserted.take_error();
    }
    // Reading back before the commit means that rows which cannot be mapped fail the call while
    // nothing is committed yet.
    auto detail = get_detail(connection, session.id);
    if (!detail) return detail.take_error();
    if (!detail.value()) return StoreError::no_rows();
    if (auto committed = transaction->commit(); !committed) return committed.take_error();
    return std::move(*detail.value());
  });
}

// Removes a meeting only while it is still 'promoting'. The condition sits in the DELETE itself,
// so a meeting that has moved on to 'recording' stays untouched. The answer is then false, the
// same as for an unknown id.
Result<bool, StoreError> MeetingStore::meeting_discard_placeholder(std::string_view meeting_id) {
  return with_connection([&](Connection& connection) -> Result<bool, StoreError> {
    auto transaction = begin_write(connection);
    if (!transaction) return transaction.take_error();
    if (auto done =
            connection.execute("DELETE FROM meeting_sessions WHERE id = ?1 AND status = 'promoting'", meeting_id);
        !done) {
      return done.take_error();
    }
    const bool deleted = connection.changes() > 0;
    if (auto committed = transaction->commit(); !committed) return committed.take_error();
    // Comes after the commit, when the deletion is final, and is skipped if no row went.
    if (deleted) sql::forget_deleted_pages(connection);
    return deleted;
  });
}

// Two kinds of absence: no such segment is the no-rows error, while a segment without audio gives
// an empty optional.
Result<std::optional<std::string>, StoreError> MeetingStore::meeting_segment_audio_path(std::string_view meeting_id,
                                                                                        std::int64_t segment_index) {
  return with_connection([&](Connection& connection) -> Result<std::optional<std::string>, StoreError> {
    auto statement =
        connection.prepare("SELECT audio_file_path FROM meeting_segments WHERE meeting_id=?1 AND segment_index=?2");
    if (!statement) return statement.take_error();
    statement->bind_all(meeting_id, segment_index);
    auto row = statement->step();
    if (!row) return row.take_error();
    if (!row.value()) return StoreError::no_rows();
    return statement->column_optional_text(0);
  });
}

// Sets the path of one segment, or clears it when path is empty. The segment must exist, and its
// updated_at stays as it was. The path is checked before the connection is taken, so a bad one
// never reaches the database.
Result<void, StoreError> MeetingStore::meeting_set_segment_audio_path(
    std::string_view meeting_id, std::int64_t segment_index, const std::optional<std::filesystem::path>& path) {
  // The text of the error is shown to users: keep it UTF-8 itself.
  if (path && !valid_utf8(path->native())) return StoreError::invalid_path(utf8_lossy(path->native()));
  std::optional<std::string> text;
  // Compiles only where native paths are char strings, as on Linux and macOS. Without a path, text
  // stays empty and the column is set to NULL.
  if (path) text = path->native();
  return with_connection([&](Connection& connection) -> Result<void, StoreError> {
    auto transaction = begin_write(connection);
    if (!transaction) return transaction.take_error();
    if (auto changed = change_one_row(
            connection, "UPDATE meeting_segments SET audio_file_path=?1 WHERE meeting_id=?2 AND segment_index=?3", text,
            meeting_id, segment_index);
        !changed) {
      return changed;
    }
    return transaction->commit();
  });
}

// Switches the flag in any status and returns the session as it stands after the update. The time
// comes from the caller, not from a clock here.
Result<MeetingSessionRecord, StoreError> MeetingStore::meeting_set_audio_capture_enabled(std::string_view meeting_id,
                                                                                         bool enabled,
                                                                                         std::int64_t updated_at) {
  return with_connection([&](Connection& connection) -> Result<MeetingSessionRecord, StoreError> {
    auto transaction = begin_write(connection);
    if (!transaction) return transaction.take_error();
    if (auto changed =
            change_one_row(connection, "UPDATE meeting_sessions SET audio_capture_enabled=?1,updated_at=?2 WHERE id=?3",
                           audio_flag(enabled), updated_at, meeting_id);
        !changed) {
      return changed.take_error();
    }
    // Read inside the transaction, so the record shows the new flag and time, and a failed read
    // returns before the commit.
    auto session = require_session(connection, meeting_id);
    if (!session) return session.take_error();
    if (auto committed = transaction->commit(); !committed) return committed.take_error();
    return session;
  });
}

// Turns every session left in an active status into a recoverable one and returns those sessions,
// latest start first. Of a 'recording' meeting with one 'final' and one 'draft' segment, the first
// stays and the second becomes 'interrupted'. A second run finds nothing active and returns an
// empty list. It cannot tell a meeting in progress from an abandoned one, so it must run before
// any meeting starts.
Result<std::vector<MeetingSessionRecord>, StoreError> MeetingStore::meeting_mark_incomplete_recoverable(
    std::int64_t now_ms) {
  return with_connection([&](Connection& connection) -> Result<std::vector<MeetingSessionRecord>, StoreError> {
    auto transaction = begin_write(connection);
    if (!transaction) return transaction.take_error();

    // The ids are kept from before the updates, because afterwards these sessions look the same as
    // those that were already 'recoverable'.
    std::vector<std::string> ids;
    {
      // The enclosing block ends this statement's life before the updates and the commit run.
      auto statement = connection.prepare(fmt::format(
          "SELECT id FROM meeting_sessions WHERE status IN {} ORDER BY started_at DESC", kActiveStatusList));
      if (!statement) return statement.take_error();
      while (true) {
        auto row = statement->step();
        if (!row) return row.take_error();
        if (!row.value()) break;
        ids.push_back(statement->column_text(0));
      }
    }
    // The segments first: they find their meetings by the active status
    // that the next statement replaces.
    if (auto done =
            connection.execute(fmt::format("UPDATE meeting_segments SET status='interrupted',updated_at=?1 "
                                           "WHERE status IN ('draft','finalizing') "
                                           "AND meeting_id IN (SELECT id FROM meeting_sessions WHERE status IN {})",
                                           kActiveStatusList),
                               now_ms);
        !done) {
      return done.take_error();
    }
    // Dropping the claim frees the session to be claimed anew. ended_at is left alone, so a
    // meeting that had no end still has none.
    if (auto done =
            connection.execute(fmt::format("UPDATE meeting_sessions SET status='recoverable',updated_at=?1,"
                                           "recovery_reason='app_restarted',recovery_claim_id=NULL WHERE status IN {}",
                                           kActiveStatusList),
                               now_ms);
        !done) {
      return done.take_error();
    }

    std::vector<MeetingSessionRecord> changed;
    changed.reserve(ids.size());
    // Reads each session again, so the result carries the new status, reason and time, in the
    // order the ids were collected. One failure ends the call before the commit, and no meeting is
    // marked.
    for (const std::string& id : ids) {
      auto session = require_session(connection, id);
      if (!session) return session.take_error();
      changed.push_back(std::move(session).value());
    }
    if (auto committed = transaction->commit(); !committed) return committed.take_error();
    return changed;
  });
}

}  // namespace murla::storage
