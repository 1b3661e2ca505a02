#pragma once
// The input journal's part of the store (the operations in this folder's
// *_operations.cpp): sessions, encrypted events and recovery audio, their
// outbox and synchronisation state, and permanent deletion. Each takes the
// store's mutex for its whole run, status reads included; every multi-row
// change is one "BEGIN IMMEDIATE" transaction. None of them calls the
// keyring. The store (storage::Storage) is one of these.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "storage/input_journal/journal_types.h"
#include "storage/sql/guarded_connection.h"

namespace murla::storage::input_journal {

class JournalStore : private sql::StorePart {
 public:
  using JournalStatusResult = Result<JournalSessionStatus, JournalError>;
  using JournalStatus = Result<void, JournalError>;

  // The session's row; a missing row is the storage error "Query returned no rows".
  JournalStatusResult session_status(std::string_view session_id);
  JournalStatusResult journal_set_sync_state(std::string_view session_id, std::string_view sync_state,
                                             std::int64_t now);
  // The backend holds every event up to `acknowledged` without a gap: their
  // outbox rows go and the sync state follows what is left. A session whose
  // deletion has begun is left as it is.
  JournalStatusResult journal_apply_remote_ack(std::string_view session_id, std::int64_t acknowledged,
                                               std::string_view receipt, std::int64_t now);
  JournalStatus journal_mark_sync_attempt(std::string_view session_id, std::optional<std::int64_t> last_http_status,
                                          std::int64_t next_attempt_at, std::int64_t now);
  Result<std::int64_t, JournalError> journal_outbox_max_attempt(std::string_view session_id);
  // The due rows: next attempt at or before `now`, or further ahead than any
  // retry is scheduled (kLongestRetryWaitMs; the clock was set
  // back since).
  Result<std::vector<PendingJournalEvent>, JournalError> journal_pending_events_due(std::string_view session_id,
                                                                                    std::int64_t now,
                                                                                    std::int64_t limit);
  Result<std::vector<PendingJournalDeletion>, JournalError> journal_pending_deletions(std::int64_t now,
                                                                                      std::int64_t limit);
  // Ids of the retained sessions that still have events to upload (due or
  // not), oldest start first.
  Result<std::vector<std::string>, JournalError> journal_sessions_with_pending_uploads();
  JournalStatusResult journal_apply_remote_deletion(std::string_view session_id, std::int64_t now);
  JournalStatus journal_schedule_deletion_retry(std::string_view session_id, std::int64_t next_attempt_at,
                                                std::int64_t now);
  // Removes the session's events (their outbox rows with them) and audio
  // chunks once its key is gone; also for a session already confirmed
  // deleted, whose row is then left unchanged.
  JournalStatus journal_purge_ciphertext_after_key_delete(std::string_view session_id, std::int64_t now);

  // The store side of the journal commands.
  // Inserts the session ('recording') unless its id exists; an id whose
  // deletion has begun is refused with NotRetained.
  JournalStatus journal_create_session(std::string_view session_id, std::int64_t started_at);
  // Appends an event (idempotent by its id: the same session, type and
  // revision answer the stored sequence number) and its outbox row; `seal`
  // runs inside the transaction with the new sequence number.
  Result<std::int64_t, JournalError> journal_append_event(const JournalEventAppend& event, const EventSealer& seal);
  // Appends a chunk of recovery audio (idempotent by its id; frames must
  // continue the stored ones). Fails with the chunk texts of journal_types.h
  // or the sealer's.
  Status journal_append_audio_chunk(const RecoveryAudioChunkAppend& chunk, const ChunkContentMatch& same_content,
                                    const ChunkSealer& seal);
  JournalStatus journal_finalize_session(std::string_view session_id, std::int64_t ended_at,
                                         std::int64_t active_elapsed_ms);
  JournalStatus journal_mark_recoverable(std::string_view session_id, std::int64_t updated_at);
  // Turns every retained session in an active state into 'recoverable', then
  // lists the recoverable retained sessions by start time.
  Result<std::vector<JournalSessionStatus>, JournalError> journal_list_recoverable();
  // Prepares a permanent deletion and queues the remote one; a session
  // already 'deleted' is left as it is. A missing row is the storage error.
  JournalStatus journal_prepare_deletion(std::string_view session_id, std::int64_t updated_at);
  // Sessions whose local deletion is not finished, oldest update first: the
  // prepared ones, and the confirmed ones that still hold ciphertext.
  Result<std::vector<UnfinishedJournalDeletion>, JournalError> journal_unfinished_deletions();

 protected:
  using StorePart::StorePart;
};

}  // namespace murla::storage::input_journal
