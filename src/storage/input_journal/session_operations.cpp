// The store side of the journal commands: sessions, event and audio
// appends, finalisation, recovery, and the preparation of a permanent
// deletion.

#include <limits>

#include "storage/input_journal/journal_sql.h"
#include "storage/input_journal/journal_store.h"

namespace murla::storage {

using namespace input_journal;

namespace {

using sql::Connection;
using sql::Transaction;

// The stored identity of an event id, when there is one.
struct StoredEvent {
  std::string session_id;
  std::string event_type;
  std::int64_t revision = 0;
  // The number handed back when an append is repeated; the other three fields decide whether it is
  // a repeat.
  std::int64_t event_seq = 0;
};

// Searches by event id alone, not by session, so an id already used in another session is found
// here and reported as a conflict instead of failing later on the primary key. An unknown id is a
// success holding an empty optional, which keeps "new event" apart from a failed query.
JournalResult<std::optional<StoredEvent>> find_event(Connection& connection, std::string_view event_id) {
  auto row = query_row(
      connection, "SELECT session_id, event_type, revision, event_seq FROM input_journal_events WHERE event_id = ?1",
      event_id);
  if (!row) return row.take_error();
  if (!row.value()) return std::optional<StoredEvent>();
  const sql::Statement& s = *row.value();
  return std::optional<StoredEvent>(
      StoredEvent{s.column_text(0), s.column_text(1), s.column_int64(2), s.column_int64(3)});
}

// highest_local_seq + 1 of a retained session; no row otherwise.
JournalResult<std::int64_t> next_event_seq(Connection& connection, std::string_view session_id) {
  // The number is only read here; the counter moves when journal_append_event writes it back. Both
  // must happen in one write transaction, or two appends could take the same number. The column
  // starts at 0, so a session's first event gets 1, as the table's event_seq > 0 check demands.
  auto row = query_one(
      connection,
      "SELECT highest_local_seq + 1 FROM input_sessions WHERE session_id = ?1 AND deletion_state = 'retained'",
      session_id);
  if (!row) return row.take_error();
  return row->column_int64(0);
}

// A stored audio chunk with its content still encrypted. It carries the payload, unlike
// StoredEvent, because a repeated chunk is recognised by its content as well as by its session and
// frame range.
struct StoredChunk {
  std::string session_id;
  std::int64_t first_frame_seq = 0;
  // Inclusive: the next chunk starts one frame after it.
  std::int64_t last_frame_seq = 0;
  journal_crypto::EncryptedPayload payload;
};

// Searches by chunk id alone, so that reuse of an id in another session shows up as a conflict. A
// failed prepare and a failed step give the same storage message; an unknown id is a success with
// an empty optional.
Result<std::optional<StoredChunk>> find_chunk(Connection& connection, std::string_view chunk_id) {
  auto statement = connection.prepare(
      "SELECT session_id, first_frame_seq, last_frame_seq, nonce, ciphertext FROM recovery_audio_chunks "
      "WHERE chunk_id = ?1");
  if (!statement) return make_error(std::string(kChunkStorageFailed));
  statement->bind(1, chunk_id);
  auto row = statement->step();
  if (!row) return make_error(std::string(kChunkStorageFailed));
  if (!row.value()) return std::optional<StoredChunk>();
  return std::optional<StoredChunk>(StoredChunk{statement->column_text(0),
                                                statement->column_int64(1),
                                                statement->column_int64(2),
                                                {statement->column_blob(3), statement->column_blob(4)}});
}

// An unknown session and a failed query both read as false, so in either case the chunk is refused
// with the "not retained" message rather than a storage one.
bool session_retained(Connection& connection, std::string_view session_id) {
  auto statement = connection.prepare("SELECT deletion_state = 'retained' FROM input_sessions WHERE session_id = ?1");
  if (!statement) return false;
  statement->bind(1, session_id);
  auto row = statement->step();
  return row && row.value() && statement->column_int64(0) != 0;
}

// The frame that the session's next chunk must start with.
Result<std::int64_t> expected_first_frame(Connection& connection, std::string_view session_id) {
  // An aggregate without GROUP BY returns one row even when nothing matches, so a missing row
  // below means failure, and a null value means that the session has no chunks yet. With chunks 1
  // to 50 and 51 to 80 stored, the maximum is 80 and the next chunk must start at 81.
  auto statement = connection.prepare("SELECT MAX(last_frame_seq) FROM recovery_audio_chunks WHERE session_id = ?1");
  if (!statement) return make_error(std::string(kChunkStorageFailed));
  statement->bind(1, session_id);
  auto row = statement->step();
  if (!row || !row.value()) return make_error(std::string(kChunkStorageFailed));
  // Frames are numbered from 1, so a first chunk starting at 0 is refused.
  if (statement->is_null(0)) return std::int64_t{1};
  const std::int64_t last = statement->column_int64(0);
  // Adding one to the largest 64-bit value would be signed overflow, which C++ leaves undefined,
  // so the session takes no further chunk at that point.
  if (last == std::numeric_limits<std::int64_t>::max()) return make_error(std::string(kChunkFrameRangeInvalid));
  return last + 1;
}

}  // namespace

// Creating a session that already exists and is retained succeeds and changes nothing: the start
// time and state of the first call stay. The deletion state is read after the insert, in the same
// transaction, so one check covers a new row and an old one alike, and an id whose deletion is
// prepared or complete is refused.
JournalStore::JournalStatus JournalStore::journal_create_session(std::string_view session_id, std::int64_t started_at) {
  return with_connection([&](Connection& connection) -> JournalStatus {
    auto transaction = begin_immediate(connection);
    if (!transaction) return transaction.take_error();
    if (auto done = run(connection,
                        "INSERT INTO input_sessions (session_id, mode, state, started_at, created_at, updated_at) "
                        "VALUES (?1, 'ordinary', 'recording', ?2, ?2, ?2) ON CONFLICT(session_id) DO NOTHING",
                        session_id, started_at);
        !done) {
      return done;
    }
    // An id that was permanently deleted stays deleted.
    auto state = read_deletion_state(connection, session_id);
    if (!state) return state.take_error();
    if (!state.value() || *state.value() != kRetained) return JournalError::not_retained();
    return store_status(transaction->commit());
  });
}

// Gives the event the session's next sequence number, seals it under that number and returns the
// number. The session counter, the event row and the outbox row are written in one transaction, so
// a failure at any step leaves none of them behind and the number is free for the next append.
Result<std::int64_t, JournalError> JournalStore::journal_append_event(const JournalEventAppend& event,
                                                                      const EventSealer& seal) {
  return with_connection([&](Connection& connection) -> Result<std::int64_t, JournalError> {
    // An immediate transaction takes SQLite's write lock before the first read. No other
    // connection can then append between reading the highest number and storing the new one.
    auto transaction = begin_immediate(connection);
    if (!transaction) return transaction.take_error();

    // This lookup precedes the check that the session is retained, so repeating a stored event is
    // still answered with its number after a deletion was prepared, for as long as the event row
    // exists.
    auto stored = find_event(connection, event.event_id);
    if (!stored) return stored.take_error();
    if (stored.value()) {
      const StoredEvent& previous = *stored.value();
      // A repeat: the text is not compared. The transaction is rolled back.
      if (previous.session_id == event.session_id && previous.event_type == event.event_type &&
          previous.revision == event.revision) {
        // The old number, not a new one: an event stored as 7 is answered with 7 even when the
        // session has reached 12.
        return previous.event_seq;
      }
      return JournalError::idempotency_conflict();
    }

    auto seq = next_event_seq(connection, event.session_id);
    if (!seq) return seq.take_error();
    // The sealer is given the sequence number, so it cannot run before the number is known. It
    // runs while the write lock is held, and a slow sealer therefore holds up other writers.
    auto payload = seal(seq.value());
    if (!payload) return JournalError::crypto(payload.error().text);

    // No retained test is needed here, because next_event_seq made it under the same lock. The
    // sync state goes back to pending since an earlier acknowledgement may have set it to safe,
    // which no longer holds once an event waits for upload.
    if (auto done = run(connection,
                        "UPDATE input_sessions SET highest_local_seq = ?2, sync_state = 'pending', updated_at = ?3 "
                        "WHERE session_id = ?1",
                        event.session_id, seq.value(), event.created_at);
        !done) {
      return done.take_error();
    }
    auto insert = connection.prepare(
        "INSERT INTO input_journal_events (event_id, session_id, event_seq, event_type, revision, start_offset_ms, "
        "end_offset_ms, nonce, ciphertext, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    if (!insert) return from_store(insert.take_error());
    // Parameters 1 to 7 are bound in the order of the column list, then the two blobs and the
    // creation time take 8, 9 and 10. A column added in the middle shifts the numbers below.
    insert->bind_all(event.event_id, event.session_id, seq.value(), event.event_type, event.revision,
                     event.start_offset_ms, event.end_offset_ms);
    insert->bind_blob(8, payload->nonce).bind_blob(9, payload->ciphertext).bind(10, event.created_at);
    if (auto done = store_status(insert->run()); !done) return done.take_error();
    // Follows the event insert because the row refers to the event. The attempt count and due time
    // keep their default of 0, so the event is due for upload at once.
    if (auto done = run(connection,
                        "INSERT INTO transcript_sync_outbox (event_id, session_id, event_seq, created_at, updated_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?4)",
                        event.event_id, event.session_id, seq.value(), event.created_at);
        !done) {
      return done.take_error();
    }
    if (auto done = store_status(transaction->commit()); !done) return done.take_error();
    return seq.value();
  });
}

// Accepts a session's audio only as an unbroken run of frames. With frames up to 50 stored, a new
// chunk starting at 51 is taken, while one starting at 50 or 52 is refused as not contiguous.
// Sending a stored chunk again succeeds without a second row.
Status JournalStore::journal_append_audio_chunk(const RecoveryAudioChunkAppend& chunk,
                                                const ChunkContentMatch& same_content, const ChunkSealer& seal) {
  return with_connection([&](Connection& connection) -> Status {
    auto transaction = Transaction::begin(connection, sql::Begin::Immediate);
    if (!transaction) return make_error(std::string(kChunkStorageFailed));

    // The repeat test has to come before the frame test: a chunk sent again starts below the
    // expected frame and would otherwise be refused.
    auto stored = find_chunk(connection, chunk.chunk_id);
    if (!stored) return stored.take_error();
    if (stored.value()) {
      const StoredChunk& previous = *stored.value();
      // The store holds only ciphertext, so the caller supplies the content comparison. It stands
      // last in the condition and runs only when session and frame range already match.
      if (previous.session_id == chunk.session_id && previous.first_frame_seq == chunk.first_frame_seq &&
          previous.last_frame_seq == chunk.last_frame_seq && same_content(previous.payload)) {
        return {};  // a repeat; rolled back
      }
      return make_error(std::string(kChunkIdempotencyConflict));
    }

    if (!session_retained(connection, chunk.session_id)) return make_error(std::string(kChunkSessionNotRetained));
    auto expected = expected_first_frame(connection, chunk.session_id);
    if (!expected) return expected.take_error();
    if (chunk.first_frame_seq != expected.value()) return make_error(std::string(kChunkFrameRangeNotContiguous));

    // Sealing waits until the checks have passed, so a repeated or refused chunk costs no
    // encryption.
    auto payload = seal();
    if (!payload) return payload.take_error();
    auto insert = connection.prepare(
        "INSERT INTO recovery_audio_chunks (chunk_id, session_id, first_frame_seq, last_frame_seq, nonce, "
        "ciphertext, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!insert) return make_error(std::string(kChunkStorageFailed));
    insert->bind_all(chunk.chunk_id, chunk.session_id, chunk.first_frame_seq, chunk.last_frame_seq);
    insert->bind_blob(5, payload->nonce).bind_blob(6, payload->ciphertext).bind(7, chunk.created_at);
    // The short circuit keeps the commit from running after a failed insert.
    if (!insert->run() || !transaction->commit()) return make_error(std::string(kChunkStorageFailed));
    return {};
  });
}

// A single UPDATE is atomic on its own, so no transaction is opened here. The current state is not
// tested: finalising a retained session again replaces its end time and elapsed time with the new
// values.
JournalStore::JournalStatus JournalStore::journal_finalize_session(std::string_view session_id, std::int64_t ended_at,
                                                                   std::int64_t active_elapsed_ms) {
  return with_connection([&](Connection& connection) -> JournalStatus {
    if (auto done =
            run(connection,
                "UPDATE input_sessions SET state = 'completed', ended_at = ?2, active_elapsed_ms = ?3, updated_at = ?2 "
                "WHERE session_id = ?1 AND deletion_state = 'retained'",
                session_id, ended_at, active_elapsed_ms);
        !done) {
      return done;
    }
    // An UPDATE that matches no row still succeeds, so the change count is what reveals an unknown
    // session or one under deletion. SQLite counts matched rows even if their values stay the
    // same, so repeating the call with equal arguments still gives 1.
    if (connection.changes() != 1) return JournalError::not_retained();
    return {};
  });
}

// Works on a retained session in whatever state it is, including a completed one, whose ended_at
// and active_elapsed_ms are left as they were.
JournalStore::JournalStatus JournalStore::journal_mark_recoverable(std::string_view session_id,
                                                                   std::int64_t updated_at) {
  return with_connection([&](Connection& connection) -> JournalStatus {
    if (auto done = run(connection,
                        "UPDATE input_sessions SET state = 'recoverable', updated_at = ?2 "
                        "WHERE session_id = ?1 AND deletion_state = 'retained'",
                        session_id, updated_at);
        !done) {
      return done;
    }
    if (connection.changes() != 1) return JournalError::not_retained();
    return {};
  });
}

// Writes before it reads: open sessions are first turned into recoverable ones, then listed
// together with those marked earlier. Call it before a new recording starts, because a session in
// progress would be marked as well. Completed sessions are left alone, and updated_at is not
// changed by the marking.
Result<std::vector<JournalSessionStatus>, JournalError> JournalStore::journal_list_recoverable() {
  return with_connection([&](Connection& connection) -> Result<std::vector<JournalSessionStatus>, JournalError> {
    {
      // The inner block ends the transaction before the listing begins, so the marks stay in place
      // even if the query after it fails.
      auto transaction = begin_immediate(connection);
      if (!transaction) return transaction.take_error();
      // Every open session is one that a crash or a reload interrupted.
      if (auto done =
              run(connection,
                  "UPDATE input_sessions SET state = 'recoverable' WHERE deletion_state = 'retained' AND state IN "
                  "('preparing', 'recording', 'promotion_pending', 'meeting_local', 'meeting_online', 'finalizing')");
          !done) {
        return done.take_error();
      }
      if (auto done = store_status(transaction->commit()); !done) return done.take_error();
    }
    // The rowid settles the order of sessions that share a start time, so the list comes out the
    // same on each call.
    auto statement = connection.prepare(std::string("SELECT ") + std::string(kStatusColumns) +
                                        " FROM input_sessions WHERE state = 'recoverable' AND "
                                        "deletion_state = 'retained' ORDER BY started_at ASC, rowid ASC");
    if (!statement) return from_store(statement.take_error());
    return collect_rows<JournalSessionStatus>(statement.value(),
                                              [](const sql::Statement& row) { return session_status_from_row(row); });
  });
}

// Begins a permanent deletion: marks the session, drops its queued uploads and queues the remote
// deletion. One transaction holds all three, so a crash cannot leave a marked session without a
// queued request. Events and audio chunks stay in place until
// journal_purge_ciphertext_after_key_delete removes them.
JournalStore::JournalStatus JournalStore::journal_prepare_deletion(std::string_view session_id,
                                                                   std::int64_t updated_at) {
  return with_connection([&](Connection& connection) -> JournalStatus {
    auto transaction = begin_immediate(connection);
    if (!transaction) return transaction.take_error();
    auto state = read_deletion_state(connection, session_id);
    if (!state) return state.take_error();
    // An unknown session is a storage error here, not the "not retained" error that finalising
    // gives.
    if (!state.value()) return JournalError::storage(StoreError::no_rows());
    // A session already confirmed as deleted must not fall back to pending, which would queue a
    // second remote deletion. The call still succeeds for it.
    if (*state.value() != kDeleted) {
      if (auto done =
              run(connection,
                  "UPDATE input_sessions SET state = 'deleting', deletion_state = 'local_deleted_cloud_pending', "
                  "sync_state = 'pending', updated_at = ?2 WHERE session_id = ?1",
                  session_id, updated_at);
          !done) {
        return done;
      }
      // Removed by name because the events themselves remain for now, so the cascade from them
      // does not fire yet.
      if (auto done = run(connection, "DELETE FROM transcript_sync_outbox WHERE session_id = ?1", session_id); !done) {
        return done;
      }
      // Due at once; a row queued by an earlier request keeps its attempts.
      if (auto done =
              run(connection,
                  "INSERT INTO transcript_deletion_outbox (session_id, created_at, updated_at) VALUES (?1, ?2, ?2) "
                  "ON CONFLICT(session_id) DO UPDATE SET updated_at = excluded.updated_at",
                  session_id, updated_at);
          !done) {
        return done;
      }
    }
    return store_status(transaction->commit());
  });
}

// Lists the deletions that still need work, oldest change first. That covers sessions waiting for
// the remote side, whether or not their ciphertext is gone, and sessions confirmed remotely that
// still have events or chunks here. A deleted session with neither is finished and is left out,
// though its row remains.
Result<std::vector<UnfinishedJournalDeletion>, JournalError> JournalStore::journal_unfinished_deletions() {
  return with_connection([&](Connection& connection) -> Result<std::vector<UnfinishedJournalDeletion>, JournalError> {
    auto statement = connection.prepare(
        "SELECT session_id, updated_at FROM input_sessions s WHERE deletion_state = 'local_deleted_cloud_pending' "
        "OR (deletion_state = 'deleted' AND (EXISTS (SELECT 1 FROM input_journal_events e WHERE e.session_id = "
        "s.session_id) OR EXISTS (SELECT 1 FROM recovery_audio_chunks c WHERE c.session_id = s.session_id))) "
        "ORDER BY updated_at ASC, rowid ASC");
    if (!statement) return from_store(statement.take_error());
    return collect_rows<UnfinishedJournalDeletion>(statement.value(), [](const sql::Statement& row) {
      return UnfinishedJournalDeletion{row.column_text(0), row.column_int64(1)};
    });
  });
}

}  // namespace murla::storage
