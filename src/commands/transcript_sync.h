#pragma once
// Transcript synchronisation to the workspace: the due events of one input
// session are decrypted and uploaded in batches of at most 128, each batch
// sent once the workspace acknowledged the one before in full; the
// workspace's contiguous acknowledgement is applied to the journal, and failures that
// may pass push the session's outbox back by an exponential delay with a
// per-session jitter. Permanently deleted sessions are deleted on the
// workspace too. Nothing here runs on a timer: due times live in the store,
// and a call sends only what is due. No store lock is held while a request
// is in flight or the keyring is called.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/command.h"
#include "net/http.h"
#include "storage/input_journal/journal_types.h"

namespace murla::storage {
class Storage;
}
namespace murla::platform::keyring {
class Keyring;
}

namespace murla::commands::transcript_sync {

using murla::storage::Storage;
using platform::keyring::Keyring;
using JournalDurabilityStatus = murla::storage::input_journal::JournalSessionStatus;

inline constexpr std::int64_t kUploadBatchLimit = 128;
inline constexpr std::int64_t kDeletionLimit = 32;
inline constexpr std::size_t kReplyCap = 65536;
inline constexpr std::chrono::milliseconds kRequestTimeout{20000};
inline constexpr std::int64_t kBackoffBaseMs = 5000;
inline constexpr std::int64_t kBackoffShiftCap = 6;
inline constexpr std::int64_t kBackoffCeilingMs = 300000;
inline constexpr std::uint64_t kJitterModulusMs = 5000;
inline constexpr std::string_view kSessionsPath = "/api/v1/transcript-sessions/";

// One event as the workspace receives it.
struct WireTranscriptEvent {
  std::string event_id;
  std::int64_t event_seq = 0;
  std::string event_type;
  std::int64_t revision = 0;
  std::optional<std::int64_t> start_offset_ms;
  std::optional<std::int64_t> end_offset_ms;
  std::string text;
  std::int64_t created_at = 0;
};

// The upload body: events in ascending event_seq order.
struct WireTranscriptBatch {
  std::vector<WireTranscriptEvent> events;
};

// The reply to an upload.
struct WireTranscriptAck {
  std::int64_t highest_contiguous_seq = 0;
  std::string receipt;
};

// {"events": [...]}, each event with its eight keys in the wire order.
Json to_json(const WireTranscriptBatch& batch);
// A valid acknowledgement: both keys present, the number 0 or more and the
// receipt not empty; other keys are ignored.
std::optional<WireTranscriptAck> parse_transcript_ack(std::string_view body);
// Whether a deletion reply is a JSON object whose string `state` is
// "deleted".
bool is_deletion_confirmed(std::string_view body);

// FNV-1a 64-bit over the session id's bytes and n as 8 little-endian bytes.
std::uint64_t retry_hash(std::string_view session_id, std::int64_t n);
// The wait before attempt n: 5000 ms doubled min(max(n, 0), 6) times, at
// most 300000 ms, plus the session's jitter (the hash modulo 5000).
std::int64_t retry_delay_ms(std::string_view session_id, std::int64_t n);

// What a call needs beside the store: the keyring that holds the session
// keys and the workspace credential, the clock, and the request time-out.
struct SyncContext {
  Keyring& keyring;
  // Milliseconds since the Unix epoch, 0 when the clock reads earlier.
  std::function<std::int64_t()> now = current_time;
  std::chrono::milliseconds timeout = kRequestTimeout;

  static std::int64_t current_time();
};

// The HTTP client of one command call: the application's user agent, no
// redirects, the time-out, the reply cap, and the bearer credential with
// "Cache-Control: no-store" on every request.
class TranscriptClient {
 public:
  TranscriptClient(std::string token, std::chrono::milliseconds timeout)
      : token_(std::move(token)), timeout_(timeout) {}

  Result<net::HttpResponse, net::HttpError> send(std::string_view method, const std::string& url,
                                                 std::optional<std::string> json_body) const;

 private:
  std::string token_;
  std::chrono::milliseconds timeout_;
};

TranscriptClient transcript_client(std::string token, const SyncContext& context);

// The due events of the session (at most 128), decrypted; empty without
// reading the key when none is due.
Result<WireTranscriptBatch> decrypt_batch(Storage& store, Keyring& keyring, std::string_view session_id,
                                          std::int64_t now);
// Pushes every outbox row of the session back by the delay of its next
// attempt and records the status (none: a transport failure).
Result<JournalDurabilityStatus> schedule_upload_retry(Storage& store, std::string_view session_id,
                                                      std::optional<std::int64_t> http_status, std::int64_t now);
// The body of a 200 answer, or "transcript_sync_response_too_large" /
// "transcript_sync_response_unreadable" when the exchange stopped at the
// cap or while reading.
Result<std::string> read_bounded_body(Result<net::HttpResponse, net::HttpError> reply);

// sync_transcript_session: the due events in batches, the next one sent when
// the workspace acknowledged the last in full; a partial acknowledgement,
// a refusal or a failure ends the call.
Result<JournalDurabilityStatus> sync_transcript_session(Storage& store, const SyncContext& context,
                                                        std::string_view base_url, std::string_view session_id);
// sync_pending_transcript_deletions: the statuses of the sessions handled,
// in the order of their rows.
Result<std::vector<JournalDurabilityStatus>> sync_pending_transcript_deletions(Storage& store,
                                                                               const SyncContext& context,
                                                                               std::string_view base_url);

// list_pending_transcript_uploads: the retained sessions whose events are
// not all acknowledged yet, finished ones included, so that an upload the
// workspace missed before the process ended is asked for again at the next
// start.
Result<std::vector<std::string>> list_pending_transcript_uploads(Storage& store);

}  // namespace murla::commands::transcript_sync

// The operations of this group's commands, as the command table lists them.
namespace murla::commands::transcript_sync::ops {

bridge::CommandOutcome sync_transcript_session(bridge::CommandCall& call);
bridge::CommandOutcome sync_pending_transcript_deletions(bridge::CommandCall& call);
bridge::CommandOutcome list_pending_transcript_uploads(bridge::CommandCall& call);

}  // namespace murla::commands::transcript_sync::ops
