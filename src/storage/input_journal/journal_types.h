#pragma once
// The input journal's records as the store reads and writes them, and the
// error of its store operations. The store never sees plaintext: payloads
// arrive sealed (journal_crypto) and leave as stored.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "journal_crypto/encrypted_payload.h"
#include "storage/sql/store_error.h"

namespace murla::storage::input_journal {

// One row of input_sessions, in the column order of session_status.
struct JournalSessionStatus {
  std::string session_id;
  std::string state;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  std::int64_t active_elapsed_ms = 0;
  std::int64_t highest_local_seq = 0;
  std::int64_t highest_remote_ack_seq = 0;
  std::string sync_state;
  std::string deletion_state;
};

// A due outbox row joined with its event.
struct PendingJournalEvent {
  std::string event_id;
  std::string session_id;
  std::int64_t event_seq = 0;
  std::string event_type;
  std::int64_t revision = 0;
  std::optional<std::int64_t> start_offset_ms;
  std::optional<std::int64_t> end_offset_ms;
  std::vector<std::uint8_t> nonce;
  std::vector<std::uint8_t> ciphertext;
  std::int64_t created_at = 0;

  // A copy of the stored nonce and ciphertext, ready for decrypt_payload.
  journal_crypto::EncryptedPayload ciphertext_value() const { return {nonce, ciphertext}; }
};

struct PendingJournalDeletion {
  std::string session_id;
  std::int64_t attempt_count = 0;
  std::int64_t next_attempt_at = 0;
};

// A session whose deletion still has local work to finish.
struct UnfinishedJournalDeletion {
  std::string session_id;
  std::int64_t updated_at = 0;
};

// The fields of an event append; the text is not here, it arrives sealed.
struct JournalEventAppend {
  std::string event_id;
  std::string session_id;
  std::string event_type;
  std::int64_t revision = 0;
  std::optional<std::int64_t> start_offset_ms;
  std::optional<std::int64_t> end_offset_ms;
  std::int64_t created_at = 0;
};

struct RecoveryAudioChunkAppend {
  std::string chunk_id;
  std::string session_id;
  std::int64_t first_frame_seq = 0;
  std::int64_t last_frame_seq = 0;
  std::int64_t created_at = 0;
};

// Seals an event's text once its sequence number is known; the error text is
// the encryption's message.
using EventSealer = std::function<Result<journal_crypto::EncryptedPayload>(std::int64_t event_seq)>;
// Seals an audio chunk.
using ChunkSealer = std::function<Result<journal_crypto::EncryptedPayload>()>;
// Whether a stored chunk's payload holds exactly the content being appended.
using ChunkContentMatch = std::function<bool(const journal_crypto::EncryptedPayload& stored)>;

class JournalError {
 public:
  enum class Kind { Storage, Crypto, IdempotencyConflict, AckExceedsLocalSequence, NotRetained, DeletionNotPrepared };

  JournalError() = default;
  static JournalError storage(const StoreError& error);
  static JournalError crypto(std::string_view message);
  static JournalError idempotency_conflict() { return JournalError(Kind::IdempotencyConflict, {}); }
  static JournalError ack_exceeds_local_sequence() { return JournalError(Kind::AckExceedsLocalSequence, {}); }
  static JournalError not_retained() { return JournalError(Kind::NotRetained, {}); }
  static JournalError deletion_not_prepared() { return JournalError(Kind::DeletionNotPrepared, {}); }

  Kind kind() const { return kind_; }
  // "journal storage error: ..." and the other display texts.
  std::string text() const;
  // For Storage: whether the database found no row.
  bool no_rows() const { return kind_ == Kind::Storage && no_rows_; }

 private:
  JournalError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_ = Kind::Storage;
  std::string detail_;
  bool no_rows_ = false;
};

// Values of deletion_state.
inline constexpr std::string_view kRetained = "retained";
inline constexpr std::string_view kCloudPending = "local_deleted_cloud_pending";
inline constexpr std::string_view kDeleted = "deleted";

// The furthest ahead of now that a retry of an upload or a deletion is ever
// scheduled: the longest backoff and the largest jitter on top. A due time
// later than that was written before the clock was set back, and is due now:
// otherwise a clock set back an hour would hold the row for that hour.
inline constexpr std::int64_t kLongestRetryWaitMs = 300000 + 4999;

// Texts of the chunk append's failures.
inline constexpr std::string_view kChunkStorageFailed = "recovery_audio_storage_failed";
inline constexpr std::string_view kChunkIdempotencyConflict = "recovery_audio_idempotency_conflict";
inline constexpr std::string_view kChunkSessionNotRetained = "journal_session_not_retained";
inline constexpr std::string_view kChunkFrameRangeInvalid = "recovery_audio_frame_range_invalid";
inline constexpr std::string_view kChunkFrameRangeNotContiguous = "recovery_audio_frame_range_not_contiguous";

}  // namespace murla::storage::input_journal
