#pragma once
// The input journal's commands: sessions, encrypted event and recovery-audio
// appends, finalisation, recovery, status, permanent deletion, and the
// start-up step that finishes deletions a crash interrupted. The keyring is
// called before the store's lock is taken or after it is released, never
// while it is held.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/command.h"
#include "storage/input_journal/journal_types.h"

namespace murla::storage {
class Storage;
}
namespace murla::platform::keyring {
class Keyring;
}

namespace murla::commands::input_journal {

using murla::storage::Storage;
using platform::keyring::Keyring;

struct CreateJournalSessionInput {
  std::string session_id;
  std::int64_t started_at = 0;
};

// The event's identity and times, and its text.
struct AppendJournalEventInput : murla::storage::input_journal::JournalEventAppend {
  std::string text;
};

// The chunk's identity and frames, its sample rate and its PCM as base64.
struct AppendRecoveryAudioChunkInput : murla::storage::input_journal::RecoveryAudioChunkAppend {
  std::uint32_t sample_rate = 0;
  std::string pcm_base64;
};

struct FinalizeJournalSessionInput {
  std::string session_id;
  std::int64_t ended_at = 0;
  std::int64_t active_elapsed_ms = 0;
};

struct MarkJournalRecoverableInput {
  std::string session_id;
  std::string reason_code;
  std::int64_t updated_at = 0;
};

struct JournalAppendResult {
  std::int64_t event_seq = 0;
  std::int64_t highest_local_seq = 0;
};

// The session status as the web UI receives it.
using JournalDurabilityStatus = murla::storage::input_journal::JournalSessionStatus;

// {sessionId, state, startedAt, endedAt, activeElapsedMs, highestLocalSeq,
// highestRemoteAckSeq, syncState, deletionState}, in this order.
Json to_json(const JournalDurabilityStatus& status);
Json to_json(const std::vector<JournalDurabilityStatus>& statuses);
// {eventSeq, highestLocalSeq}.
Json to_json(const JournalAppendResult& result);

// Readers of the `input` records: unknown fields are ignored; a missing or
// ill-typed field is refused with the reader's message ("missing field
// `sessionId`", "invalid type: string \"x\", expected i64").
Result<CreateJournalSessionInput> read_create_session_input(const Json& value);
Result<AppendJournalEventInput> read_append_event_input(const Json& value);
Result<AppendRecoveryAudioChunkInput> read_append_audio_chunk_input(const Json& value);
Result<FinalizeJournalSessionInput> read_finalize_session_input(const Json& value);
Result<MarkJournalRecoverableInput> read_mark_recoverable_input(const Json& value);

// input_journal_create_session. A session id that was permanently deleted
// is refused ("journal session is not retained") and gets no new key.
Status create_session(Storage& store, Keyring& keyring, const CreateJournalSessionInput& input);
// input_journal_append_event.
Result<JournalAppendResult> append_event(Storage& store, Keyring& keyring, const AppendJournalEventInput& input);
// input_journal_append_audio_chunk.
Status append_audio_chunk(Storage& store, Keyring& keyring, const AppendRecoveryAudioChunkInput& input);
// input_journal_finalize_session.
Status finalize_session(Storage& store, const FinalizeJournalSessionInput& input);
// input_journal_mark_recoverable.
Status mark_recoverable(Storage& store, const MarkJournalRecoverableInput& input);
// input_journal_status: "journal_session_invalid" or "journal_session_not_found".
Result<JournalDurabilityStatus> load_journal_status(Storage& store, std::string_view session_id);
// input_journal_list_recoverable.
Result<std::vector<JournalDurabilityStatus>> list_recoverable(Storage& store);
// input_journal_request_permanent_deletion: prepares the deletion (and
// queues the remote one), deletes the key, purges the ciphertext and answers
// the status.
Result<JournalDurabilityStatus> request_permanent_deletion(Storage& store, Keyring& keyring,
                                                           std::string_view session_id, std::int64_t updated_at);

// Crash recovery of permanent deletions, run once at start-up: for every
// session whose deletion was prepared, and every confirmed one that still
// holds ciphertext, oldest update first: delete its key, then purge its
// ciphertext (keeping its update time). Every session is attempted; the
// answer is the first error text met.
Status resume_prepared_deletions(Storage& store, Keyring& keyring);

}  // namespace murla::commands::input_journal

// The operations of this group's commands, as the command table lists them.
// Session keys live in the desktop's Secret Service keyring.
namespace murla::commands::input_journal::ops {

bridge::CommandOutcome create_session(bridge::CommandCall& call);
bridge::CommandOutcome append_event(bridge::CommandCall& call);
bridge::CommandOutcome append_audio_chunk(bridge::CommandCall& call);
bridge::CommandOutcome finalize_session(bridge::CommandCall& call);
bridge::CommandOutcome mark_recoverable(bridge::CommandCall& call);
bridge::CommandOutcome status(bridge::CommandCall& call);
bridge::CommandOutcome list_recoverable(bridge::CommandCall& call);
bridge::CommandOutcome request_permanent_deletion(bridge::CommandCall& call);

}  // namespace murla::commands::input_journal::ops
