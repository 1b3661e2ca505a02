/*
 * Opens SQLite databases and runs SQL on them, turning failing result codes into StoreError
 * values. Connection::prepare takes a compiled statement from the StatementCache or compiles one,
 * and the Statement it returns is bound, stepped and read. When that Statement ends, release()
 * gives the compiled form back through a weak pointer, or finalises it if there is no cache to
 * take it. Column reads count only while the last step() returned true. Transaction sends its
 * BEGIN, COMMIT and ROLLBACK down the same path.
 */
#include "storage/sql/sqlite.h"

#include <utility>

namespace murla::storage::sql {

// With sqlite3_close_v2, a connection that still has unfinalised statements closes once the last
// of them is finalised.
void DatabaseCloser::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

StoreError last_error(sqlite3* db) {
  if (db == nullptr) return StoreError::database(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM));
  return StoreError::database(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

Result<DatabaseHandle, StoreError> open_database(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // The handle is wrapped before rc is checked, because SQLite usually hands one back even when
  // the open fails and it must still be closed. Its message is copied into the error before db
  // closes it.
  DatabaseHandle db(raw);
  if (rc != SQLITE_OK) {
    if (!db) return StoreError::database(rc, sqlite3_errstr(rc));
    return last_error(db.get());
  }
  return db;
}

// --- StatementCache ----------------------------------------------------------

StatementCache::~StatementCache() { clear(); }

sqlite3_stmt* StatementCache::take(std::string_view sql) {
  std::lock_guard lock(mutex_);
  const auto it = kept_.find(sql);
  if (it == kept_.end()) return nullptr;
  sqlite3_stmt* stmt = it->second;
  // Erasing the entry gives the caller sole use: a second prepare() of the same text, made while
  // the first Statement lives, compiles its own.
  kept_.erase(it);
  return stmt;
}

void StatementCache::give_back(sqlite3_stmt* stmt) {
  // A reset statement holds no read transaction open and no bound values
  // (the texts and blobs of the user are not kept with it).
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  std::unique_lock lock(mutex_);
  if (kept_.size() >= kCapacity) {
    // The lock is dropped first, so other users of the cache do not wait while SQLite frees the
    // statement.
    lock.unlock();
    sqlite3_finalize(stmt);
    return;
  }
  // Two Statements of one text may both come back, hence a multimap. The key is a copy of the
  // text, which the statement itself owns.
  kept_.emplace(sqlite3_sql(stmt), stmt);
}

void StatementCache::clear() {
  std::multimap<std::string, sqlite3_stmt*, std::less<>> kept;
  {
    std::lock_guard lock(mutex_);
    // Swapping under the lock leaves an empty cache behind and lets the finalising happen outside
    // it.
    kept.swap(kept_);
  }
  for (auto& [sql, stmt] : kept) sqlite3_finalize(stmt);
}

std::size_t StatementCache::size() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

// --- Statement ---------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)),
      pending_(std::move(other.pending_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far goes back first, or it would leak. The self-move check keeps this
    // from releasing the very statement being moved.
    release();
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::move(other.cache_);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
  // Clearing stmt_ first makes a second release, or one after a move, do nothing.
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  if (stmt == nullptr) return;
  if (auto cache = cache_.lock()) {
    cache->give_back(stmt);
  } else {
    sqlite3_finalize(stmt);
  }
}

Statement& Statement::note_bind(int rc) {
  // The first failure of a chain is kept and later ones are dropped. It is read at once, because
  // the next call on the connection can replace SQLite's message.
  if (rc != SQLITE_OK && !pending_) pending_ = last_error(db_);
  return *this;
}

Statement& Statement::bind_int64(int index, std::int64_t value) {
  return note_bind(sqlite3_bind_int64(stmt_, index, value));
}

Statement& Statement::bind(int index, double value) { return note_bind(sqlite3_bind_double(stmt_, index, value)); }

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before step().
  return note_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Statement& Statement::bind(int index, std::nullopt_t) { return note_bind(sqlite3_bind_null(stmt_, index)); }

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // A zero-length blob still binds as a blob, not as NULL.
  return note_bind(bytes.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                                 : sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

Result<bool, StoreError> Statement::step() {
  if (pending_) return *pending_;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return last_error(db_);
}

Result<void, StoreError> Statement::run() {
  while (true) {
    auto more = step();
    if (!more) return more.take_error();
    if (!more.value()) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  // Without this, step() would go on reporting the old failed bind and never reach SQLite.
  pending_.reset();
}

ValueType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ValueType::Integer;
    case SQLITE_FLOAT: return ValueType::Real;
    case SQLITE_TEXT: return ValueType::Text;
    case SQLITE_BLOB: return ValueType::Blob;
    default: return ValueType::Null;
  }
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_text(int index) const {
  // The text is fetched before its length, since fetching may convert the value and change the
  // byte count. Using that count keeps any NUL bytes inside the text.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::optional<std::string> Statement::column_optional_text(int index) const {
  if (is_null(index)) return std::nullopt;
  return column_text(index);
}

std::optional<std::int64_t> Statement::column_optional_int64(int index) const {
  if (is_null(index)) return std::nullopt;
  return column_int64(index);
}

std::vector<std::uint8_t> Statement::column_blob(int index) const {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both read as an
  // empty vector.
  if (bytes == nullptr) return {};
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

// --- Connection --------------------------------------------------------------

Result<Statement, StoreError> Connection::prepare(std::string_view sql) {
  if (sqlite3_stmt* kept = cache_->take(sql)) return Statement(db_, kept, cache_);
  sqlite3_stmt* stmt = nullptr;
  // For "SELECT 1; SELECT 2" SQLite compiles "SELECT 1;" alone, so the texts differ below and the
  // Statement gets no cache.
  const int rc =
      sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return last_error(db_);
  }
  // Text after the first statement is not run by a Statement; such a
  // statement is not kept under a text that differs from what it runs.
  if (stmt == nullptr || std::string_view(sqlite3_sql(stmt)) != sql) return Statement(db_, stmt, {});
  return Statement(db_, stmt, cache_);
}

Result<void, StoreError> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string reason = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return StoreError::database(sqlite3_extended_errcode(db_), std::move(reason));
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// --- Transaction -------------------------------------------------------------

Result<Transaction, StoreError> Transaction::begin(Connection& connection, Begin behaviour) {
  // Immediate takes the write lock here, so a busy database shows up now; Deferred takes no lock
  // until a statement needs one.
  auto begun = connection.execute(behaviour == Begin::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begun) return begun.take_error();
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), finished_(std::exchange(other.finished_, true)) {}

// NOLINTNEXTLINE(bugprone-exception-escape): execute answers failures as values; only a failed allocation could throw
Transaction::~Transaction() {
  if (finished_ || !connection_->in_transaction()) return;
  (void)connection_->execute("ROLLBACK");
}

Result<void, StoreError> Transaction::commit() {
  auto committed = connection_->execute("COMMIT");
  // A failed COMMIT leaves finished_ false, so the destructor still rolls back.
  if (committed) finished_ = true;
  return committed;
}

}  // namespace murla::storage::sql
