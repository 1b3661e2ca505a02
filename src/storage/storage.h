#pragma once
// The store: the one SQLite connection of the process, behind one mutex.
// Every operation (settings, collections, history, journal, meetings) takes
// the mutex from its first statement to its last. The mutex is not
// re-entrant: an operation never calls another operation while holding it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "storage/input_journal/journal_types.h"
#include "storage/meeting/records.h"
#include "storage/settings.h"
#include "storage/sqlite.h"
#include "storage/store_error.h"

namespace murla::storage {

class Storage {
  struct OpenKey {
    explicit OpenKey() = default;
  };

 public:
  static constexpr std::string_view kStateTypeName = "murla::storage::Storage";

  // Opens (creating when missing) the database file, makes its folder and file
  // private, applies the connection settings, runs the migrations not yet
  // recorded and seeds the default settings. The folder that holds the file
  // must not be a symbolic link. Fails with the first error met; whatever was
  // opened is closed again.
  static Result<std::unique_ptr<Storage>, StoreError> open(const std::filesystem::path& db_path);

  Storage(OpenKey, sql::DatabaseHandle db);
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // The value under `key`: a collection as a JSON array of its elements; a
  // setting as its stored value, or its seeded default when the row is
  // missing, or `fallback`, or null. Never fails.
  Json get(std::string_view key, const std::optional<Json>& fallback = std::nullopt);
  // Writes a setting, or replaces a collection as a whole (a value that is not
  // an array empties it), as compact JSON text with the members of every
  // object sorted by name. A failed write leaves the previous content.
  Result<void, StoreError> set(std::string_view key, const Json& value);
  // Deletes a setting, or empties a collection. Deleting nothing succeeds.
  Result<void, StoreError> remove(std::string_view key);
  // Inserts every seeded setting whose row is missing; existing rows are
  // never changed. Run by open().
  Result<void, StoreError> seed_defaults();
  // In one transaction: removes the retired combination shortcuts and writes
  // "voiceTriggerKey" (the key name as a JSON string) and
  // "voiceTriggerSetupVersion" with one time of writing. A failure leaves all
  // of them as they were.
  Result<void, StoreError> commit_voice_trigger_key(std::string_view key, std::uint32_t setup_version);
  // Removes "voiceTriggerKey" and "voiceTriggerSetupVersion".
  Result<void, StoreError> clear_voice_trigger_key();

  // The dictation history and its usage totals (history.cpp, history.h).
  // Adds `record` at the top of the list (id "unknown" when it has no string
  // "id"; an id already stored fails with SQLite's unique-constraint text).
  Result<void, StoreError> history_add(const Json& record);
  // The stored records, newest first: favourites only when asked, those whose
  // stored JSON text holds the keyword (see normalize_history_keyword), one
  // page when `limit` is above 0 (a missing or negative offset is 0). Rows
  // that do not parse are left out. Never fails: a failure ends the list.
  std::vector<Json> history_list(std::optional<std::string_view> keyword, bool favorite_only,
                                 std::optional<std::int64_t> limit, std::optional<std::int64_t> offset);
  // The number of rows history_list would consider, unparsable ones included;
  // 0 on any failure.
  std::int64_t history_count(std::optional<std::string_view> keyword, bool favorite_only);
  // Removes the record and closes the gap in the positions. An id that is not
  // stored succeeds without a change.
  Result<void, StoreError> history_delete(std::string_view id);
  // Merges the members of an object `patch` into the stored record (its "id"
  // member excepted) and takes the columns again from the result. An id that
  // is not stored succeeds without a change.
  Result<void, StoreError> history_update(std::string_view id, const Json& patch);
  // history_update with {"favorite": favorite}.
  Result<void, StoreError> history_set_favorite(std::string_view id, bool favorite);

  // The input journal (input_journal/*.cpp). Each takes the mutex for its
  // whole run, status reads included; every multi-row change is one
  // "BEGIN IMMEDIATE" transaction. None of them calls the keyring.
  using JournalStatusResult = Result<input_journal::JournalSessionStatus, input_journal::JournalError>;
  using JournalStatus = Result<void, input_journal::JournalError>;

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
  Result<std::int64_t, input_journal::JournalError> journal_outbox_max_attempt(std::string_view session_id);
  // The due rows: next attempt at or before `now`, or further ahead than any
  // retry is scheduled (input_journal::kLongestRetryWaitMs; the clock was set
  // back since).
  Result<std::vector<input_journal::PendingJournalEvent>, input_journal::JournalError> journal_pending_events_due(
      std::string_view session_id, std::int64_t now, std::int64_t limit);
  Result<std::vector<input_journal::PendingJournalDeletion>, input_journal::JournalError> journal_pending_deletions(
      std::int64_t now, std::int64_t limit);
  // Ids of the retained sessions that still have events to upload (due or
  // not), oldest start first.
  Result<std::vector<std::string>, input_journal::JournalError> journal_sessions_with_pending_uploads();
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
  Result<std::int64_t, input_journal::JournalError> journal_append_event(const input_journal::JournalEventAppend& event,
                                                                         const input_journal::EventSealer& seal);
  // Appends a chunk of recovery audio (idempotent by its id; frames must
  // continue the stored ones). Fails with the chunk texts of journal_types.h
  // or the sealer's.
  Status journal_append_audio_chunk(const input_journal::RecoveryAudioChunkAppend& chunk,
                                    const input_journal::ChunkContentMatch& same_content,
                                    const input_journal::ChunkSealer& seal);
  JournalStatus journal_finalize_session(std::string_view session_id, std::int64_t ended_at,
                                         std::int64_t active_elapsed_ms);
  JournalStatus journal_mark_recoverable(std::string_view session_id, std::int64_t updated_at);
  // Turns every retained session in an active state into 'recoverable', then
  // lists the recoverable retained sessions by start time.
  Result<std::vector<input_journal::JournalSessionStatus>, input_journal::JournalError> journal_list_recoverable();
  // Prepares a permanent deletion and queues the remote one; a session
  // already 'deleted' is left as it is. A missing row is the storage error.
  JournalStatus journal_prepare_deletion(std::string_view session_id, std::int64_t updated_at);
  // Sessions whose local deletion is not finished, oldest update first: the
  // prepared ones, and the confirmed ones that still hold ciphertext.
  Result<std::vector<input_journal::UnfinishedJournalDeletion>, input_journal::JournalError>
  journal_unfinished_deletions();

  // Meetings (meeting/*.cpp). Each takes the mutex for its whole database
  // work; every multi-row change is one "BEGIN IMMEDIATE" transaction, and a
  // failure leaves both meeting tables as they were. Errors are the store's
  // display texts ("Query returned no rows", "Invalid parameter name: ...",
  // SQLite's own message).

  // The meeting and its segments by ascending index; nullopt when absent.
  Result<std::optional<meeting::MeetingDetail>, StoreError> meeting_get(std::string_view meeting_id);
  // Sessions, newest start first, filtered and paged by `query` (none: all).
  Result<std::vector<meeting::MeetingSessionRecord>, StoreError> meeting_list(
      const std::optional<meeting::MeetingListQuery>& query);
  // Deletes the session and, through the foreign key, its segments; false
  // when no row matched. Audio files are not looked at here.
  Result<bool, StoreError> meeting_delete(std::string_view meeting_id);
  // The recorded segment files of an existing meeting, by ascending index.
  Result<std::vector<meeting::MeetingAudioPath>, StoreError> meeting_audio_paths(std::string_view meeting_id);
  // Inserts a new session with its first segment and answers the meeting as
  // stored. The segment must belong to the session.
  Result<meeting::MeetingDetail, StoreError> meeting_create_placeholder(const meeting::MeetingSessionRecord& session,
                                                                        const meeting::MeetingSegmentRecord& segment);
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
  Result<meeting::MeetingSessionRecord, StoreError> meeting_set_audio_capture_enabled(std::string_view meeting_id,
                                                                                      bool enabled,
                                                                                      std::int64_t updated_at);
  // Start-up recovery: every meeting still in an active status becomes
  // "recoverable" ("app_restarted", no claim) and its open segments
  // "interrupted". Answers the changed sessions, newest start first.
  Result<std::vector<meeting::MeetingSessionRecord>, StoreError> meeting_mark_incomplete_recoverable(
      std::int64_t now_ms);
  // Writes the live transcript of a segment, ordered by revision; a closed
  // meeting or a stale revision is answered with applied false.
  Result<meeting::MeetingCheckpointResult, StoreError> meeting_checkpoint(const meeting::MeetingCheckpointInput& input);
  // Moves the meeting to a new status, guarded by the expected status and the
  // recovery claim; a refused guard answers the session unchanged.
  Result<meeting::MeetingSessionRecord, StoreError> meeting_transition(const meeting::MeetingStatusUpdate& update);

  // Whether schema_migrations records `version`. The caller holds the mutex.
  static Result<bool, StoreError> migration_exists(sql::Connection& connection, std::int64_t version);

  // Runs `f(sql::Connection&)` under the store's mutex and returns its result.
  // This is how the journal and meeting operations reach the connection; the
  // connection view must not be kept beyond the call.
  template <class F>
  decltype(auto) with_connection(F&& f) {
    std::lock_guard lock(mutex_);
    return std::invoke(std::forward<F>(f), connection_);
  }

 private:
  // After a deletion of the user's text, under the mutex: secure deletion
  // overwrites the freed cells in the database, but the write-ahead log
  // keeps the pages as they were until a checkpoint has copied the log back
  // and cut it to nothing, which this does. A checkpoint that cannot finish
  // is logged; the next deletion's takes what it left.
  static void forget_deleted_pages(sql::Connection& connection);

  sql::DatabaseHandle db_;
  sql::Connection connection_;
  std::mutex mutex_;
};

}  // namespace murla::storage
