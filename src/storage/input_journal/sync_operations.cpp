// The journal's store operations that transcript synchronisation and
// permanent deletion use: status, acknowledgements, retries, due rows,
// remote deletion and the purge after the key is gone.

#include <algorithm>
#include <limits>

#include "storage/input_journal/journal_sql.h"
#include "storage/input_journal/journal_store.h"

namespace murla::storage {

using namespace input_journal;

namespace {

using sql::Connection;
using sql::Transaction;

// Runs a query that yields one integer for the session, which must be parameter ?1. It serves
// aggregates in general, not just counts; these return a row even for a session with an empty
// outbox.
JournalResult<std::int64_t> count(Connection& connection, std::string_view sql, std::string_view session_id) {
  auto row = query_one(connection, sql, session_id);
  if (!row) return row.take_error();
  return row->column_int64(0);
}

JournalStatus commit(Transaction& transaction) { return store_status(transaction.commit()); }

// The latest due time a retry scheduled at `now` can have; a row due later
// than this is due now.
std::int64_t latest_retry_time(std::int64_t now) {
  // Comparing against the maximum less the wait avoids overflow in the addition; close to the top,
  // the result is capped at the maximum. As an example, with a wait of 1000 ms and now at 5000 the
  // limit is 6000: a row due at 5500 waits, and one due at 6001 is taken at once. A due time
  // written while the clock ran ahead therefore cannot park a row after the clock is set back.
  return now > std::numeric_limits<std::int64_t>::max() - kLongestRetryWaitMs ? std::numeric_limits<std::int64_t>::max()
                                                                              : now + kLongestRetryWaitMs;
}

// Deletes the session's audio chunks and events; the events' outbox rows go
// with them by the cascade.
JournalStatus delete_ciphertext(Connection& connection, std::string_view session_id) {
  // The two deletes are separate statements, so the caller has to hold a transaction around them.
  // The session row and its deletion outbox row are not touched.
  if (auto done = run(connection, "DELETE FROM recovery_audio_chunks WHERE session_id = ?1", session_id); !done) {
    return done;
  }
  return run(connection, "DELETE FROM input_journal_events WHERE session_id = ?1", session_id);
}

// The session's highest_local_seq and whether it is retained.
JournalResult<std::pair<std::int64_t, bool>> read_sequence_and_retention(Connection& connection,
                                                                         std::string_view session_id) {
  auto row = query_one(connection, "SELECT highest_local_seq, deletion_state FROM input_sessions WHERE session_id = ?1",
                       session_id);
  if (!row) return row.take_error();
  return std::pair(row->column_int64(0), row->column_text(1) == kRetained);
}

}  // namespace

JournalStore::JournalStatusResult JournalStore::session_status(std::string_view session_id) {
  return with_connection([&](Connection& connection) { return read_session_status(connection, session_id); });
}

// Returns the status as read after the commit. For a session under deletion that is its unchanged
// state, not the one asked for, and the call still succeeds. On a retained session, a value
// outside the table's CHECK list makes the update fail.
JournalStore::JournalStatusResult JournalStore::journal_set_sync_state(std::string_view session_id,
                                                                       std::string_view sync_state, std::int64_t now) {
  return with_connection([&](Connection& connection) -> JournalStatusResult {
    auto transaction = begin_immediate(connection);
    if (!transaction) return transaction.take_error();
    // A session whose deletion has begun keeps the state its deletion set:
    // an upload refused while the deletion was being prepared says nothing
    // about it any more.
    if (auto done = run(connection,
                        "UPDATE input_sessions SET sync_state = ?2, updated_at = ?3 "
                        "WHERE session_id = ?1 AND deletion_state = 'retained'",
                        session_id, sync_state, now);
        !done) {
      return done.take_error();
    }
    if (auto done = commit(transaction.value()); !done) return done.take_error();
    return read_session_status(connection, session_id);
  });
}

// Treats an acknowledgement as cumulative: queued events up to and including the number are done.
// With events 1 to 5 queued, acknowledging 3 leaves 4 and 5 and the state pending; acknowledging 5
// empties the queue and makes the session safe. The events themselves stay stored, since only
// their outbox rows are deleted.
JournalStore::JournalStatusResult JournalStore::journal_apply_remote_ack(std::string_view session_id,
                                                                         std::int64_t acknowledged,
                                                                         std::string_view /*receipt*/,
                                                                         std::int64_t now) {
  return with_connection([&](Connection& connection) -> JournalStatusResult {
    auto transaction = begin_immediate(connection);
    if (!transaction) return transaction.take_error();
    auto session = read_sequence_and_retention(connection, session_id);
    if (!session) return session.take_error();
    const auto [highest_local, retained] = session.value();
    if (!retained) {
      // An upload that was under way when the deletion was prepared: its
      // events are gone, and the session must not read as safely stored.
      return read_session_status(connection, session_id);
    }
    // A number that was not yet given out cannot be acknowledged. Recording 9 when the highest
    // local number is 6 would make events 7 to 9, appended later, look as if they had already
    // arrived.
    if (acknowledged > highest_local) return JournalError::ack_exceeds_local_sequence();
    if (auto done = run(connection, "DELETE FROM transcript_sync_outbox WHERE session_id = ?1 AND event_seq <= ?2",
                        session_id, acknowledged);
        !done) {
      return done.take_error();
    }
    // Counted after the delete and under the same write lock, so no append can slip in between the
    // count and the state that it decides.
    auto left = count(connection, "SELECT COUNT(*) FROM transcript_sync_outbox WHERE session_id = ?1", session_id);
    if (!left) return left.take_error();
    // The two-argument MAX keeps the mark from moving back when replies arrive out of order: with
    // 8 stored, a late 5 leaves 8.
    if (auto done = run(connection,
                        "UPDATE input_sessions SET highest_remote_ack_seq = MAX(highest_remote_ack_seq, ?2), "
                        "sync_state = ?3, updated_at = ?4 WHERE session_id = ?1",
                        session_id, acknowledged, left.value() == 0 ? "safe" : "pending", now);
        !done) {
      return done.take_error();
    }
    if (auto done = commit(transaction.value()); !done) return done.take_error();
    return read_session_status(connection, session_id);
  });
}

// Charges the attempt to the session's whole queue, whichever events were sent, and gives those
// rows one due time. An event appended afterwards starts at zero attempts and is due at once, even
// while the earlier ones wait. With an empty queue nothing changes and the call succeeds.
JournalStore::JournalStatus JournalStore::journal_mark_sync_attempt(std::string_view session_id,
                                                                    std::optional<std::int64_t> last_http_status,
                                                                    std::int64_t next_attempt_at, std::int64_t now) {
  return with_connection([&](Connection& connection) -> JournalStatus {
    auto transaction = begin_immediate(connection);
    if (!transaction) return transaction.take_error();
    if (auto done = run(connection,
                        "UPDATE transcript_sync_outbox SET attempt_count = attempt_count + 1, next_attempt_at = ?2, "
                        "last_http_status = ?3, updated_at = ?4 WHERE session_id = ?1",
                        session_id, next_attempt_at, last_http_status, now);
        !done) {
      return done;
    }
    return commit(transaction.value());
  });
}

// Rows in one queue can differ, because events join it at different times, so the highest count
// stands for the session. MAX over an empty queue is null, which COALESCE turns into 0.
Result<std::int64_t, JournalError> JournalStore::journal_outbox_max_attempt(std::string_view session_id) {
  return with_connection([&](Connection& connection) {
    return count(connection, "SELECT COALESCE(MAX(attempt_count), 0) FROM transcript_sync_outbox WHERE session_id = ?1",
                 session_id);
  });
}

// Joins the due outbox rows with their events and returns the still encrypted content, lowest
// sequence number first. That order fits the cumulative acknowledgement: when a limit cuts the
// list short, the later numbers are the ones left for the next call.
Result<std::vector<PendingJournalEvent>, JournalError> JournalStore::journal_pending_events_due(
    std::string_view session_id, std::int64_t now, std::int64_t limit) {
  return with_connection([&](Connection& connection) -> Result<std::vector<PendingJournalEvent>, JournalError> {
    auto statement = connection.prepare(
        "SELECT e.event_id, e.session_id, e.event_seq, e.event_type, e.revision, e.start_offset_ms, "
        "e.end_offset_ms, e.nonce, e.ciphertext, e.created_at "
        "FROM transcript_sync_outbox o JOIN input_journal_events e ON e.event_id = o.event_id "
        "WHERE o.session_id = ?1 AND (o.next_attempt_at <= ?2 OR o.next_attempt_at > ?4) "
        "ORDER BY o.event_seq ASC LIMIT ?3");
    if (!statement) return from_store(statement.take_error());
    // SQLite reads a negative LIMIT as no limit, so a negative argument is raised to 0 and yields
    // no rows. The latest retry time is ?4 although it stands before the limit, ?3, in the query
    // text.
    statement->bind_all(session_id, now, std::max<std::int64_t>(limit, 0), latest_retry_time(now));
    return collect_rows<PendingJournalEvent>(statement.value(), [](const sql::Statement& s) {
      return PendingJournalEvent{
          .event_id = s.column_text(0),
          .session_id = s.column_text(1),
          .event_seq = s.column_int64(2),
          .event_type = s.column_text(3),
          .revision = s.column_int64(4),
          .start_offset_ms = s.column_optional_int64(5),
          .end_offset_ms = s.column_optional_int64(6),
          .nonce = s.column_blob(7),
          .ciphertext = s.column_blob(8),
          .created_at = s.column_int64(9),
      };
    });
  });
}

// Ignores due times: a session is listed as soon as it has a queued event, and
// journal_pending_events_due then decides what can be sent now. EXISTS gives each session once
// however many events it has queued, where a plain join would repeat it.
Result<std::vector<std::string>, JournalError> JournalStore::journal_sessions_with_pending_uploads() {
  return with_connection([&](Connection& connection) -> Result<std::vector<std::string>, JournalError> {
    auto statement = connection.prepare(
        "SELECT s.session_id FROM input_sessions s WHERE s.deletion_state = 'retained' AND "
        "EXISTS (SELECT 1 FROM transcript_sync_outbox o WHERE o.session_id = s.session_id) "
        "ORDER BY s.started_at ASC, s.rowid ASC");
    if (!statement) return from_store(statement.take_error());
    return collect_rows<std::string>(statement.value(), [](const sql::Statement& s) { return s.column_text(0); });
  });
}

// Works across sessions, unlike the event query, and takes the earliest due time first, with the
// session id settling ties. A due time beyond the latest retry time counts as due here too.
Result<std::vector<PendingJournalDeletion>, JournalError> JournalStore::journal_pending_deletions(std::int64_t now,
                                                                                                  std::int64_t limit) {
  return with_connection([&](Connection& connection) -> Result<std::vector<PendingJournalDeletion>, JournalError> {
    auto statement = connection.prepare(
        "SELECT session_id, attempt_count, next_attempt_at FROM transcript_deletion_outbox "
        "WHERE next_attempt_at <= ?1 OR next_attempt_at > ?3 ORDER BY next_attempt_at ASC, session_id ASC LIMIT ?2");
    if (!statement) return from_store(statement.take_error());
    statement->bind_all(now, std::max<std::int64_t>(limit, 0), latest_retry_time(now));
    return collect_rows<PendingJournalDeletion>(statement.value(), [](const sql::Statement& s) {
      return PendingJournalDeletion{s.column_text(0), s.column_int64(1), s.column_int64(2)};
    });
  });
}

// Records that the remote side has confirmed the deletion. An unknown or retained session is
// refused, so a confirmation cannot mark a session whose deletion was not prepared. A second
// confirmation succeeds and merely renews updated_at. Stored events and chunks are not touched, so
// the purge may run before or after this.
JournalStore::JournalStatusResult JournalStore::journal_apply_remote_deletion(std::string_view session_id,
                                                                              std::int64_t now) {
  return with_connection([&](Connection& connection) -> JournalStatusResult {
    auto transaction = begin_immediate(connection);
    if (!transaction) return transaction.take_error();
    auto state = read_deletion_state(connection, session_id);
    if (!state) return state.take_error();
    if (!state.value() || *state.value() == kRetained) return JournalError::deletion_not_prepared();
    if (auto done = run(connection,
                        "UPDATE input_sessions SET state = 'deleted', deletion_state = 'deleted', sync_state = 'safe', "
                        "updated_at = ?2 WHERE session_id = ?1",
                        session_id, now);
        !done) {
      return done.take_error();
    }
    // Shares the transaction with the mark above. If the two could part, a confirmed deletion
    // might stay queued and be sent again, or a pending one might lose its place in the queue.
    if (auto done = run(connection, "DELETE FROM transcript_deletion_outbox WHERE session_id = ?1", session_id);
        !done) {
      return done.take_error();
    }
    if (auto done = commit(transaction.value()); !done) return done.take_error();
    return read_session_status(connection, session_id);
  });
}

// Counts one more attempt and moves the due time of the queued deletion. When the row is missing,
// for instance because a confirmation has already removed it, nothing changes and the call still
// succeeds.
JournalStore::JournalStatus JournalStore::journal_schedule_deletion_retry(std::string_view session_id,
                                                                          std::int64_t next_attempt_at,
                                                                          std::int64_t now) {
  return with_connection([&](Connection& connection) -> JournalStatus {
    auto transaction = begin_immediate(connection);
    if (!transaction) return transaction.take_error();
    if (auto done =
            run(connection,
                "UPDATE transcript_deletion_outbox SET attempt_count = attempt_count + 1, next_attempt_at = ?2, "
                "updated_at = ?3 WHERE session_id = ?1",
                session_id, next_attempt_at, now);
        !done) {
      return done;
    }
    return commit(transaction.value());
  });
}

// Removes the session's events and audio chunks once its deletion has been prepared. It checks the
// deletion mark but not the key, so deleting the key first is up to the caller. Running it again
// finds nothing left to delete and succeeds.
JournalStore::JournalStatus JournalStore::journal_purge_ciphertext_after_key_delete(std::string_view session_id,
                                                                                    std::int64_t now) {
  return with_connection([&](Connection& connection) -> JournalStatus {
    auto transaction = begin_immediate(connection);
    if (!transaction) return transaction.take_error();
    auto state = read_deletion_state(connection, session_id);
    if (!state) return state.take_error();
    if (!state.value() || *state.value() == kRetained) return JournalError::deletion_not_prepared();
    if (auto done = delete_ciphertext(connection, session_id); !done) return done;
    // The states written here are the ones that preparing the deletion had set, so in effect this
    // renews updated_at, which moves the session back in the order of
    // journal_unfinished_deletions. The deletion outbox is left alone, so the remote request stays
    // queued with its attempts.
    if (*state.value() == kCloudPending) {
      if (auto done =
              run(connection,
                  "UPDATE input_sessions SET state = 'deleting', deletion_state = 'local_deleted_cloud_pending', "
                  "sync_state = 'pending', updated_at = ?2 WHERE session_id = ?1",
                  session_id, now);
          !done) {
        return done;
      }
    }
    // A session the backend confirmed before the purge could run keeps its
    // row as confirmed; only its leftover ciphertext goes.
    if (auto done = commit(transaction.value()); !done) return done;
    // Comes after the commit, because until then a rollback could still bring the rows back; a
    // failed commit returns before reaching it. No result is taken from it, so the purge reports
    // success once the deletes are committed.
    sql::forget_deleted_pages(connection);
    return {};
  });
}

}  // namespace murla::storage
