#pragma once
// What the workspace server keeps: invites, member credentials, transcript
// sessions and their events, and feedback tickets with their screenshots, in
// one SQLite file (the administrator's provider settings are in
// provider_store.h). Tokens and invite codes are kept only as SHA-256
// digests.
//
// One writer connection behind its mutex, and a few read-only connections,
// each behind its own, that read in parallel with each other and with the
// writer (the file is in write-ahead-log mode). Every connection keeps the
// statements it prepared for reuse.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "storage/sql/sqlite.h"

namespace murla::server {

struct Invite {
  std::string invite_id;
  std::string label;
  std::int64_t use_count = 0;
  std::int64_t max_uses = 1;
  std::int64_t expires_at = 0;  // seconds since the epoch
  bool revoked = false;
};

struct Credential {
  std::string credential_id;
  std::string user_id;
  std::string user_name;
  std::string device_label;
  std::string role;
  bool revoked = false;
  std::optional<std::int64_t> last_used_at;  // seconds since the epoch
};

struct TranscriptEvent {
  std::string event_id;
  std::int64_t event_seq = 0;
  std::string event_type;
  std::int64_t revision = 0;
  std::optional<std::int64_t> start_offset_ms;
  std::optional<std::int64_t> end_offset_ms;
  std::string text;
  std::int64_t created_at = 0;
};

enum class UploadOutcome { Stored, Conflict, Forbidden, Deleted };
struct UploadResult {
  UploadOutcome outcome = UploadOutcome::Stored;
  std::int64_t highest_contiguous_seq = 0;
};

enum class DeleteOutcome { Deleted, NotFound, Forbidden };

struct FeedbackImage {
  std::string mime_type;
  std::string data;
};

// The check reads a throw inside nlohmann::json's noexcept destructor and so
// reports the implicit destructor of every type that holds a Json.
struct FeedbackInput {  // NOLINT(bugprone-exception-escape)
  std::string idempotency_key;
  std::string category;
  std::string severity;
  std::string occurrence;
  std::string description;
  std::string client_version;
  std::string platform;
  Json diagnostic_summary;
  std::vector<FeedbackImage> images;
};

struct FeedbackAttachment {
  std::string attachment_id;
  std::string mime_type;
  std::int64_t byte_size = 0;
  std::int64_t created_at = 0;
};

struct FeedbackTicket {
  std::string ticket_id;
  std::string category;
  std::string severity;
  std::string status;
  std::int64_t created_at = 0;  // milliseconds since the epoch
  std::int64_t updated_at = 0;
  std::vector<FeedbackAttachment> attachments;
};

class WorkspaceStore {
 public:
  // Opens (creating when needed) "workspace.sqlite3" in `data_dir`, with
  // `readers` read-only connections beside the writer.
  static Result<std::unique_ptr<WorkspaceStore>> open(const std::filesystem::path& data_dir, std::size_t readers = 4);
  ~WorkspaceStore();

  // How long a credential's recorded last use may lag behind: a credential
  // used again within this time is not written again.
  static constexpr std::int64_t kLastUseResolutionSeconds = 60;

  // Invites. The code itself is never stored; `code_hash` is its digest.
  Result<Invite> create_invite(const std::string& code_hash, const std::string& label, std::int64_t max_uses,
                               std::int64_t expires_at);
  Result<std::vector<Invite>> list_invites();
  // False when there is no such invite.
  Result<bool> revoke_invite(const std::string& invite_id);

  // Uses one use of the invite named by the code's digest and creates a
  // credential for it, in one transaction. None when the invite does not
  // exist, is revoked, expired or used up.
  Result<std::optional<Credential>> redeem_invite(const std::string& code_hash, const std::string& token_hash,
                                                  const std::string& user_name, const std::string& device_label,
                                                  std::int64_t now_seconds);

  // The live credential with this token digest, its last use noted (at most
  // once per kLastUseResolutionSeconds).
  Result<std::optional<Credential>> authenticate(const std::string& token_hash, std::int64_t now_seconds);
  Result<std::optional<Credential>> credential(const std::string& credential_id);
  Result<std::vector<Credential>> list_credentials();
  Result<bool> revoke_credential(const std::string& credential_id);
  // Gives a member device the role "member" or "admin" (what its status reports).
  Result<bool> set_credential_role(const std::string& credential_id, const std::string& role);

  // Transcript sessions, owned by the credential that first uploaded to them.
  Result<UploadResult> store_transcript_events(const std::string& session_id, const std::string& credential_id,
                                               const std::vector<TranscriptEvent>& events, std::int64_t now_ms);
  Result<DeleteOutcome> delete_transcript_session(const std::string& session_id, const std::string& credential_id,
                                                  std::int64_t now_ms);
  Result<std::vector<TranscriptEvent>> transcript_events(const std::string& session_id);
  // "active" or "deleted"; none when no upload ever reached the session.
  Result<std::optional<std::string>> transcript_session_state(const std::string& session_id);

  // Feedback. A repeated idempotency key of the same credential answers the
  // ticket made the first time.
  Result<FeedbackTicket> create_feedback(const std::string& credential_id, const FeedbackInput& input,
                                         std::int64_t now_ms);
  Result<std::optional<FeedbackTicket>> feedback(const std::string& ticket_id, const std::string& credential_id);
  Result<std::optional<FeedbackTicket>> withdraw_feedback(const std::string& ticket_id,
                                                          const std::string& credential_id, std::int64_t now_ms);

 private:
  struct StatementCache;
  class Lease;
  class Use;
  struct Reader;

  explicit WorkspaceStore(storage::sql::DatabaseHandle db);
  Status migrate();
  Status open_readers(const std::filesystem::path& path, std::size_t count);
  // The writer, or a free reader (waiting for one when all are busy).
  Use writer();
  Use reader();
  Result<std::optional<FeedbackTicket>> load_ticket(Use& use, const std::string& ticket_id,
                                                    const std::string& credential_id);

  // The writer connection, its lock and its statements.
  std::mutex mutex_;
  storage::sql::DatabaseHandle db_;
  std::unique_ptr<StatementCache> statements_;
  std::vector<std::unique_ptr<Reader>> readers_;
  std::atomic<std::size_t> next_reader_{0};
};

}  // namespace murla::server
