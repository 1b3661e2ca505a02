#include "server/workspace_store.h"

#include <sys/stat.h>

#include <string_view>
#include <system_error>
#include <unordered_map>

#include "base/clock.h"
#include "server/secrets.h"

namespace murla::server {
namespace sql = storage::sql;

// Store errors leave this file as plain error texts.
namespace {
std::string error_text(const storage::StoreError& e) { return e.text(); }
std::string error_text(const Error& e) { return e.text; }
}  // namespace

#define MURLA_TRY(var, expr)                                              \
  auto var##_result = (expr);                                             \
  if (!var##_result) return make_error(error_text(var##_result.error())); \
  auto& var = var##_result.value()  // NOLINT(bugprone-macro-parentheses): the name of the declared variable
#define MURLA_CHECK(expr)                                                     \
  do {                                                                        \
    auto check_result_ = (expr);                                              \
    if (!check_result_) return make_error(error_text(check_result_.error())); \
  } while (0)

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS invites (
  invite_id TEXT PRIMARY KEY,
  code_hash TEXT NOT NULL UNIQUE,
  label TEXT NOT NULL,
  max_uses INTEGER NOT NULL,
  use_count INTEGER NOT NULL DEFAULT 0,
  expires_at INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS credentials (
  credential_id TEXT PRIMARY KEY,
  token_hash TEXT NOT NULL UNIQUE,
  user_id TEXT NOT NULL,
  user_name TEXT NOT NULL,
  device_label TEXT NOT NULL,
  role TEXT NOT NULL,
  invite_id TEXT,
  revoked INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  last_used_at INTEGER
);
CREATE TABLE IF NOT EXISTS transcript_sessions (
  session_id TEXT PRIMARY KEY,
  credential_id TEXT NOT NULL,
  state TEXT NOT NULL,
  highest_contiguous_seq INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS transcript_events (
  session_id TEXT NOT NULL,
  event_seq INTEGER NOT NULL,
  event_id TEXT NOT NULL,
  event_type TEXT NOT NULL,
  revision INTEGER NOT NULL,
  start_offset_ms INTEGER,
  end_offset_ms INTEGER,
  text TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  received_at INTEGER NOT NULL,
  PRIMARY KEY (session_id, event_seq)
);
CREATE TABLE IF NOT EXISTS feedback_tickets (
  ticket_id TEXT PRIMARY KEY,
  credential_id TEXT NOT NULL,
  idempotency_key TEXT NOT NULL,
  category TEXT NOT NULL,
  severity TEXT NOT NULL,
  occurrence TEXT NOT NULL,
  description TEXT NOT NULL,
  client_version TEXT NOT NULL,
  platform TEXT NOT NULL,
  diagnostic_summary TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (credential_id, idempotency_key)
);
CREATE TABLE IF NOT EXISTS feedback_attachments (
  attachment_id TEXT PRIMARY KEY,
  ticket_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  mime_type TEXT NOT NULL,
  byte_size INTEGER NOT NULL,
  data BLOB NOT NULL,
  created_at INTEGER NOT NULL
);
)sql";

// Tables that earlier versions made and this one no longer keeps: the
// providers' settings moved to providers.json (provider_store.h).
constexpr const char* kRetired = "DROP TABLE IF EXISTS providers;";

Invite read_invite(const sql::Statement& s) {
  return Invite{s.column_text(0),  s.column_text(1),  s.column_int64(2),
                s.column_int64(3), s.column_int64(4), s.column_int64(5) != 0};
}

constexpr const char* kCredentialColumns =
    "credential_id, user_id, user_name, device_label, role, revoked, last_used_at";

Credential read_credential(const sql::Statement& s) {
  return Credential{s.column_text(0), s.column_text(1),       s.column_text(2),          s.column_text(3),
                    s.column_text(4), s.column_int64(5) != 0, s.column_optional_int64(6)};
}

}  // namespace

// --- Connections and their statements ---------------------------------------

// Statements prepared on one connection, by their SQL text.
struct WorkspaceStore::StatementCache {
  struct Entry {
    sql::Statement statement;
    bool busy = false;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::unique_ptr<Entry>, Hash, std::equal_to<>> entries;
};

struct WorkspaceStore::Reader {
  std::mutex mutex;
  sql::DatabaseHandle db;
  StatementCache statements;
};

// One statement in use: the cached one, reset and handed back when the use
// ends, or a statement of its own when the cached one is already in use
// further up the same operation.
class WorkspaceStore::Lease {
 public:
  explicit Lease(StatementCache::Entry& entry) : entry_(&entry) { entry.busy = true; }
  explicit Lease(sql::Statement own) : own_(std::move(own)) {}
  Lease(Lease&& other) noexcept : entry_(std::exchange(other.entry_, nullptr)), own_(std::move(other.own_)) {}
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    if (entry_ == nullptr) return;
    entry_->statement.reset();
    entry_->busy = false;
  }
  sql::Statement* operator->() { return entry_ != nullptr ? &entry_->statement : &*own_; }
  sql::Statement& operator*() { return *operator->(); }

 private:
  StatementCache::Entry* entry_ = nullptr;
  std::optional<sql::Statement> own_;
};

// One connection, locked for one operation.
class WorkspaceStore::Use {
 public:
  Use(std::unique_lock<std::mutex> lock, sqlite3* db, StatementCache& statements)
      : lock_(std::move(lock)), connection_(db), statements_(statements) {}

  sql::Connection& connection() { return connection_; }

  Result<Lease> prepare(std::string_view text) {
    const auto it = statements_.entries.find(text);
    if (it != statements_.entries.end() && !it->second->busy) return Lease(*it->second);
    auto fresh = connection_.prepare(text);
    if (!fresh) return make_error(fresh.error().text());
    if (it != statements_.entries.end()) return Lease(std::move(fresh.value()));
    auto& entry = statements_.entries[std::string(text)];
    entry = std::make_unique<StatementCache::Entry>(StatementCache::Entry{std::move(fresh.value())});
    return Lease(*entry);
  }

  template <class... Args>
  Status execute(std::string_view text, const Args&... args) {
    MURLA_TRY(s, prepare(text));
    s->bind_all(args...);
    MURLA_CHECK(s->run());
    return {};
  }

 private:
  std::unique_lock<std::mutex> lock_;
  sql::Connection connection_;
  StatementCache& statements_;
};

WorkspaceStore::WorkspaceStore(sql::DatabaseHandle db)
    : db_(std::move(db)), statements_(std::make_unique<StatementCache>()) {}

WorkspaceStore::~WorkspaceStore() = default;

WorkspaceStore::Use WorkspaceStore::writer() { return Use(std::unique_lock(mutex_), db_.get(), *statements_); }

WorkspaceStore::Use WorkspaceStore::reader() {
  if (readers_.empty()) return writer();
  const std::size_t start = next_reader_.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    Reader& r = *readers_[(start + i) % readers_.size()];
    std::unique_lock lock(r.mutex, std::try_to_lock);
    if (lock.owns_lock()) return Use(std::move(lock), r.db.get(), r.statements);
  }
  Reader& r = *readers_[start % readers_.size()];
  return Use(std::unique_lock(r.mutex), r.db.get(), r.statements);
}

Result<std::unique_ptr<WorkspaceStore>> WorkspaceStore::open(const std::filesystem::path& data_dir,
                                                             std::size_t readers) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return make_error("cannot create the data folder " + data_dir.string() + ": " + ec.message());
  ::chmod(data_dir.c_str(), 0700);
  const auto path = data_dir / "workspace.sqlite3";
  auto db = sql::open_database(path.string(),
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW);
  if (!db) return make_error(db.error().text());
  ::chmod(path.c_str(), 0600);
  std::unique_ptr<WorkspaceStore> store(new WorkspaceStore(std::move(db.value())));
  if (auto migrated = store->migrate(); !migrated) return migrated.take_error();
  if (auto opened = store->open_readers(path, readers); !opened) return opened.take_error();
  return store;
}

Status WorkspaceStore::migrate() {
  sql::Connection c(db_.get());
  MURLA_CHECK(c.execute_batch("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000;"));
  MURLA_CHECK(c.execute_batch(kSchema));
  MURLA_CHECK(c.execute_batch(kRetired));
  return {};
}

Status WorkspaceStore::open_readers(const std::filesystem::path& path, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    auto db = sql::open_database(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW);
    if (!db) return make_error(db.error().text());
    sql::Connection c(db.value().get());
    MURLA_CHECK(c.execute_batch("PRAGMA query_only=1; PRAGMA busy_timeout=5000;"));
    auto reader = std::make_unique<Reader>();
    reader->db = std::move(db.value());
    readers_.push_back(std::move(reader));
  }
  return {};
}

// --- Invites and credentials ---------------------------------------------------

Result<Invite> WorkspaceStore::create_invite(const std::string& code_hash, const std::string& label,
                                             std::int64_t max_uses, std::int64_t expires_at) {
  auto w = writer();
  Invite invite{"inv_" + random_hex(12), label, 0, max_uses, expires_at, false};
  MURLA_CHECK(w.execute(
      "INSERT INTO invites (invite_id, code_hash, label, max_uses, expires_at, created_at) VALUES (?1,?2,?3,?4,?5,?6)",
      invite.invite_id, code_hash, label, max_uses, expires_at, now_seconds()));
  return invite;
}

Result<std::vector<Invite>> WorkspaceStore::list_invites() {
  auto r = reader();
  MURLA_TRY(s, r.prepare("SELECT invite_id, label, use_count, max_uses, expires_at, revoked FROM invites "
                         "ORDER BY created_at DESC, invite_id"));
  std::vector<Invite> out;
  while (true) {
    MURLA_TRY(row, s->step());
    if (!row) break;
    out.push_back(read_invite(*s));
  }
  return out;
}

Result<bool> WorkspaceStore::revoke_invite(const std::string& invite_id) {
  auto w = writer();
  MURLA_CHECK(w.execute("UPDATE invites SET revoked = 1 WHERE invite_id = ?1", invite_id));
  return w.connection().changes() > 0;
}

Result<std::optional<Credential>> WorkspaceStore::redeem_invite(const std::string& code_hash,
                                                                const std::string& token_hash,
                                                                const std::string& user_name,
                                                                const std::string& device_label,
                                                                std::int64_t now_seconds) {
  auto w = writer();
  MURLA_TRY(tx, sql::Transaction::begin(w.connection(), sql::Begin::Immediate));
  std::string invite_id;
  {
    MURLA_TRY(s, w.prepare("SELECT invite_id FROM invites WHERE code_hash = ?1 AND revoked = 0 "
                           "AND use_count < max_uses AND expires_at > ?2"));
    s->bind_all(code_hash, now_seconds);
    MURLA_TRY(found, s->step());
    if (!found) return std::optional<Credential>{};
    invite_id = s->column_text(0);
  }
  MURLA_CHECK(w.execute("UPDATE invites SET use_count = use_count + 1 WHERE invite_id = ?1", invite_id));
  Credential credential{
      "cred_" + random_hex(12), "usr_" + random_hex(12), user_name, device_label, "member", false, std::nullopt};
  MURLA_CHECK(
      w.execute("INSERT INTO credentials (credential_id, token_hash, user_id, user_name, device_label, role, "
                "invite_id, created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
                credential.credential_id, token_hash, credential.user_id, user_name, device_label, credential.role,
                invite_id, now_seconds));
  MURLA_CHECK(tx.commit());
  return std::optional<Credential>{credential};
}

Result<std::optional<Credential>> WorkspaceStore::authenticate(const std::string& token_hash,
                                                               std::int64_t now_seconds) {
  std::optional<Credential> credential;
  {
    auto r = reader();
    MURLA_TRY(s, r.prepare(std::string("SELECT ") + kCredentialColumns +
                           " FROM credentials WHERE token_hash = ?1 AND revoked = 0"));
    s->bind_all(token_hash);
    MURLA_TRY(found, s->step());
    if (!found) return std::optional<Credential>{};
    credential = read_credential(*s);
  }
  // The last use is written when it is older than the resolution: most
  // requests take no lock but their reader's.
  if (!credential->last_used_at || now_seconds - *credential->last_used_at >= kLastUseResolutionSeconds) {
    auto w = writer();
    MURLA_CHECK(
        w.execute("UPDATE credentials SET last_used_at = ?1 WHERE credential_id = ?2 "
                  "AND (last_used_at IS NULL OR last_used_at <= ?1 - ?3)",
                  now_seconds, credential->credential_id, kLastUseResolutionSeconds));
    credential->last_used_at = now_seconds;
  }
  return credential;
}

Result<std::optional<Credential>> WorkspaceStore::credential(const std::string& credential_id) {
  auto r = reader();
  MURLA_TRY(s, r.prepare(std::string("SELECT ") + kCredentialColumns + " FROM credentials WHERE credential_id = ?1"));
  s->bind_all(credential_id);
  MURLA_TRY(found, s->step());
  if (!found) return std::optional<Credential>{};
  return std::optional<Credential>{read_credential(*s)};
}

Result<std::vector<Credential>> WorkspaceStore::list_credentials() {
  auto r = reader();
  MURLA_TRY(s, r.prepare(std::string("SELECT ") + kCredentialColumns +
                         " FROM credentials ORDER BY created_at, credential_id"));
  std::vector<Credential> out;
  while (true) {
    MURLA_TRY(row, s->step());
    if (!row) break;
    out.push_back(read_credential(*s));
  }
  return out;
}

Result<bool> WorkspaceStore::revoke_credential(const std::string& credential_id) {
  auto w = writer();
  MURLA_CHECK(w.execute("UPDATE credentials SET revoked = 1 WHERE credential_id = ?1", credential_id));
  return w.connection().changes() > 0;
}

Result<bool> WorkspaceStore::set_credential_role(const std::string& credential_id, const std::string& role) {
  auto w = writer();
  MURLA_CHECK(
      w.execute("UPDATE credentials SET role = ?1 WHERE credential_id = ?2 AND revoked = 0", role, credential_id));
  return w.connection().changes() > 0;
}

// --- Transcript sessions -------------------------------------------------------

Result<UploadResult> WorkspaceStore::store_transcript_events(const std::string& session_id,
                                                             const std::string& credential_id,
                                                             const std::vector<TranscriptEvent>& events,
                                                             std::int64_t now_ms) {
  auto w = writer();
  MURLA_TRY(tx, sql::Transaction::begin(w.connection(), sql::Begin::Immediate));
  std::int64_t contiguous = 0;
  {
    MURLA_TRY(s, w.prepare("SELECT credential_id, state, highest_contiguous_seq FROM transcript_sessions "
                           "WHERE session_id = ?1"));
    s->bind_all(session_id);
    MURLA_TRY(found, s->step());
    if (found) {
      if (s->column_text(0) != credential_id) return UploadResult{UploadOutcome::Forbidden, 0};
      if (s->column_text(1) == "deleted") return UploadResult{UploadOutcome::Deleted, 0};
      contiguous = s->column_int64(2);
    } else {
      MURLA_CHECK(
          w.execute("INSERT INTO transcript_sessions (session_id, credential_id, state, created_at, updated_at) "
                    "VALUES (?1,?2,'active',?3,?3)",
                    session_id, credential_id, now_ms));
    }
  }
  for (const TranscriptEvent& e : events) {
    {
      MURLA_TRY(existing, w.prepare("SELECT event_id, event_type, revision, text, start_offset_ms, end_offset_ms "
                                    "FROM transcript_events WHERE session_id = ?1 AND event_seq = ?2"));
      existing->bind_all(session_id, e.event_seq);
      MURLA_TRY(held, existing->step());
      if (held) {
        // The same event sent again is accepted without writing; other content
        // under a sequence number already held is a conflict.
        const bool same = existing->column_text(0) == e.event_id && existing->column_text(1) == e.event_type &&
                          existing->column_int64(2) == e.revision && existing->column_text(3) == e.text &&
                          existing->column_optional_int64(4) == e.start_offset_ms &&
                          existing->column_optional_int64(5) == e.end_offset_ms;
        if (!same) return UploadResult{UploadOutcome::Conflict, contiguous};
        continue;
      }
    }
    MURLA_CHECK(
        w.execute("INSERT INTO transcript_events (session_id, event_seq, event_id, event_type, revision, "
                  "start_offset_ms, end_offset_ms, text, created_at, received_at) "
                  "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
                  session_id, e.event_seq, e.event_id, e.event_type, e.revision, e.start_offset_ms, e.end_offset_ms,
                  e.text, e.created_at, now_ms));
  }
  // Advance the contiguous mark over every event now held without a gap.
  while (true) {
    MURLA_TRY(next, w.prepare("SELECT 1 FROM transcript_events WHERE session_id = ?1 AND event_seq = ?2"));
    next->bind_all(session_id, contiguous + 1);
    MURLA_TRY(has_next, next->step());
    if (!has_next) break;
    ++contiguous;
  }
  MURLA_CHECK(
      w.execute("UPDATE transcript_sessions SET highest_contiguous_seq = ?1, updated_at = ?2 "
                "WHERE session_id = ?3",
                contiguous, now_ms, session_id));
  MURLA_CHECK(tx.commit());
  return UploadResult{UploadOutcome::Stored, contiguous};
}

Result<DeleteOutcome> WorkspaceStore::delete_transcript_session(const std::string& session_id,
                                                                const std::string& credential_id, std::int64_t now_ms) {
  auto w = writer();
  MURLA_TRY(tx, sql::Transaction::begin(w.connection(), sql::Begin::Immediate));
  {
    MURLA_TRY(s, w.prepare("SELECT credential_id, state FROM transcript_sessions WHERE session_id = ?1"));
    s->bind_all(session_id);
    MURLA_TRY(found, s->step());
    if (!found || s->column_text(1) == "deleted") return DeleteOutcome::NotFound;
    if (s->column_text(0) != credential_id) return DeleteOutcome::Forbidden;
  }
  // The session row stays behind as a tombstone so that a late upload cannot
  // bring deleted text back.
  MURLA_CHECK(w.execute("DELETE FROM transcript_events WHERE session_id = ?1", session_id));
  MURLA_CHECK(
      w.execute("UPDATE transcript_sessions SET state = 'deleted', highest_contiguous_seq = 0, "
                "updated_at = ?1 WHERE session_id = ?2",
                now_ms, session_id));
  MURLA_CHECK(tx.commit());
  return DeleteOutcome::Deleted;
}

Result<std::vector<TranscriptEvent>> WorkspaceStore::transcript_events(const std::string& session_id) {
  auto r = reader();
  MURLA_TRY(s, r.prepare("SELECT event_id, event_seq, event_type, revision, start_offset_ms, end_offset_ms, text, "
                         "created_at FROM transcript_events WHERE session_id = ?1 ORDER BY event_seq"));
  s->bind_all(session_id);
  std::vector<TranscriptEvent> out;
  while (true) {
    MURLA_TRY(row, s->step());
    if (!row) break;
    out.push_back(TranscriptEvent{s->column_text(0), s->column_int64(1), s->column_text(2), s->column_int64(3),
                                  s->column_optional_int64(4), s->column_optional_int64(5), s->column_text(6),
                                  s->column_int64(7)});
  }
  return out;
}

Result<std::optional<std::string>> WorkspaceStore::transcript_session_state(const std::string& session_id) {
  auto r = reader();
  MURLA_TRY(s, r.prepare("SELECT state FROM transcript_sessions WHERE session_id = ?1"));
  s->bind_all(session_id);
  MURLA_TRY(row, s->step());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(s->column_text(0));
}

// --- Feedback ------------------------------------------------------------------

Result<std::optional<FeedbackTicket>> WorkspaceStore::load_ticket(Use& use, const std::string& ticket_id,
                                                                  const std::string& credential_id) {
  MURLA_TRY(s, use.prepare("SELECT ticket_id, category, severity, status, created_at, updated_at "
                           "FROM feedback_tickets WHERE ticket_id = ?1 AND credential_id = ?2"));
  s->bind_all(ticket_id, credential_id);
  MURLA_TRY(found, s->step());
  if (!found) return std::optional<FeedbackTicket>{};
  FeedbackTicket ticket{s->column_text(0),
                        s->column_text(1),
                        s->column_text(2),
                        s->column_text(3),
                        s->column_int64(4),
                        s->column_int64(5),
                        {}};
  MURLA_TRY(a, use.prepare("SELECT attachment_id, mime_type, byte_size, created_at FROM feedback_attachments "
                           "WHERE ticket_id = ?1 ORDER BY position"));
  a->bind_all(ticket_id);
  while (true) {
    MURLA_TRY(row, a->step());
    if (!row) break;
    ticket.attachments.push_back(
        FeedbackAttachment{a->column_text(0), a->column_text(1), a->column_int64(2), a->column_int64(3)});
  }
  return std::optional<FeedbackTicket>{std::move(ticket)};
}

Result<FeedbackTicket> WorkspaceStore::create_feedback(const std::string& credential_id, const FeedbackInput& input,
                                                       std::int64_t now_ms) {
  auto w = writer();
  MURLA_TRY(tx, sql::Transaction::begin(w.connection(), sql::Begin::Immediate));
  std::optional<std::string> earlier;
  {
    MURLA_TRY(s, w.prepare("SELECT ticket_id FROM feedback_tickets WHERE credential_id = ?1 AND idempotency_key = ?2"));
    s->bind_all(credential_id, input.idempotency_key);
    MURLA_TRY(found, s->step());
    if (found) earlier = s->column_text(0);
  }
  if (earlier) {
    MURLA_TRY(ticket, load_ticket(w, *earlier, credential_id));
    if (ticket) return *ticket;
  }
  const std::string ticket_id = "FB-" + random_from_alphabet("ABCDEFGHJKLMNPQRSTUVWXYZ23456789", 12);
  // "submitted": the first of the statuses the app's ticket view labels.
  MURLA_CHECK(w.execute(
      "INSERT INTO feedback_tickets (ticket_id, credential_id, idempotency_key, category, severity, "
      "occurrence, description, client_version, platform, diagnostic_summary, status, created_at, "
      "updated_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,'submitted',?11,?11)",
      ticket_id, credential_id, input.idempotency_key, input.category, input.severity, input.occurrence,
      input.description, input.client_version, input.platform, compact_json(input.diagnostic_summary), now_ms));
  std::int64_t position = 0;
  for (const FeedbackImage& image : input.images) {
    MURLA_TRY(insert, w.prepare("INSERT INTO feedback_attachments (attachment_id, ticket_id, position, mime_type, "
                                "byte_size, data, created_at) VALUES (?1,?2,?3,?4,?5,?6,?7)"));
    insert->bind_all("att_" + random_hex(12), ticket_id, position++, image.mime_type,
                     static_cast<std::int64_t>(image.data.size()));
    insert->bind_blob(6, std::span(reinterpret_cast<const std::uint8_t*>(image.data.data()), image.data.size()));
    insert->bind(7, now_ms);
    MURLA_CHECK(insert->run());
  }
  MURLA_TRY(ticket, load_ticket(w, ticket_id, credential_id));
  MURLA_CHECK(tx.commit());
  if (!ticket) return make_error("feedback ticket vanished after insert");
  return *ticket;
}

Result<std::optional<FeedbackTicket>> WorkspaceStore::feedback(const std::string& ticket_id,
                                                               const std::string& credential_id) {
  auto r = reader();
  return load_ticket(r, ticket_id, credential_id);
}

Result<std::optional<FeedbackTicket>> WorkspaceStore::withdraw_feedback(const std::string& ticket_id,
                                                                        const std::string& credential_id,
                                                                        std::int64_t now_ms) {
  auto w = writer();
  MURLA_CHECK(
      w.execute("UPDATE feedback_tickets SET status = 'withdrawn', updated_at = ?1 "
                "WHERE ticket_id = ?2 AND credential_id = ?3 AND status <> 'withdrawn'",
                now_ms, ticket_id, credential_id));
  return load_ticket(w, ticket_id, credential_id);
}

}  // namespace murla::server
