#pragma once
// Thin owning wrappers around the SQLite C interface, shared by every part of
// the store (settings, history, journal, meetings). A connection keeps the
// statements it prepared: once a Statement ends, its compiled form is reset
// and kept for the next prepare() of the same text, so the commands that run
// many times a second (a setting read, a journal append) do not compile their
// SQL every time.

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "storage/sql/store_error.h"

namespace murla::storage::sql {

struct DatabaseCloser {
  void operator()(sqlite3* db) const noexcept;
};
// The one owner of a database connection.
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;

// sqlite3_open_v2 of `path` with `flags` and the default VFS. A failure is
// SQLite's message for the open; the half-open handle is closed.
Result<DatabaseHandle, StoreError> open_database(const std::string& path, int flags);

// SQLite's current error on `db` (message and extended code) as a StoreError.
StoreError last_error(sqlite3* db);

// The compiled statements a connection keeps for reuse, by their SQL text.
// Shared by the connection and its statements, so a statement that outlives
// its connection is finalised instead of handed back.
class StatementCache {
 public:
  // At most this many statements are kept; others are finalised when done.
  static constexpr std::size_t kCapacity = 128;

  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache();

  // A kept statement of exactly `sql`, taken out of the cache, or null.
  sqlite3_stmt* take(std::string_view sql);
  // Resets `stmt`, clears its bindings and keeps it (or finalises it when
  // the cache is full).
  void give_back(sqlite3_stmt* stmt);
  // Finalises every kept statement.
  void clear();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::multimap<std::string, sqlite3_stmt*, std::less<>> kept_;
};

// One prepared statement. Parameters count from 1 (?1), columns from 0.
// A failing bind is remembered and reported by the next step(), so binds can
// be chained without checking each one.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  template <std::integral T>
  requires(!std::same_as<T, bool>) Statement& bind(int index, T value) {
    return bind_int64(index, static_cast<std::int64_t>(value));
  }
  // Booleans are stored as 0 or 1 by the callers' own rules; say which.
  Statement& bind(int index, bool value) = delete;
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::nullopt_t);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, std::nullopt);
    return bind(index, *value);
  }
  Statement& bind_int64(int index, std::int64_t value);
  Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);

  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Advances to the next row: true when a row is ready, false when done.
  Result<bool, StoreError> step();
  // Steps until the statement is done, ignoring any rows.
  Result<void, StoreError> run();
  // Back to the start with every parameter unbound, ready to bind again.
  void reset();

  // Reads of the current row.
  ValueType column_type(int index) const;
  bool is_null(int index) const { return column_type(index) == ValueType::Null; }
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  // The column as text (NULL reads as the empty text).
  std::string column_text(int index) const;
  std::optional<std::string> column_optional_text(int index) const;
  std::optional<std::int64_t> column_optional_int64(int index) const;
  std::vector<std::uint8_t> column_blob(int index) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::weak_ptr<StatementCache> cache)
      : db_(db), stmt_(stmt), cache_(std::move(cache)) {}
  Statement& note_bind(int rc);
  // Hands the statement back to its connection's cache, or finalises it.
  void release() noexcept;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::weak_ptr<StatementCache> cache_;
  std::optional<StoreError> pending_;
};

// A borrowed view of the store's connection, handed to code that runs under
// the store's mutex. It does not own the database; it owns the statements it
// keeps for reuse, which are finalised when it ends (so it must end before
// the database is closed).
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db), cache_(std::make_shared<StatementCache>()) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }

  // A kept statement of the same text when one is free, else a newly
  // compiled one; either way ready to bind, with no parameter bound.
  Result<Statement, StoreError> prepare(std::string_view sql);
  // How many compiled statements are kept now.
  std::size_t kept_statements() const { return cache_->size(); }
  // Runs every statement of `sql` in turn (sqlite3_exec); statements before a
  // failing one have taken effect.
  Result<void, StoreError> execute_batch(std::string_view sql);
  // Prepares one statement, binds the arguments to ?1, ?2, ... and runs it.
  template <class... Args>
  Result<void, StoreError> execute(std::string_view sql, const Args&... args) {
    auto statement = prepare(sql);
    if (!statement) return statement.take_error();
    statement->bind_all(args...);
    return statement->run();
  }

  // True while an explicit transaction is open (SQLite's autocommit is off).
  bool in_transaction() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

 private:
  sqlite3* db_;
  std::shared_ptr<StatementCache> cache_;
};

enum class Begin { Deferred, Immediate };

// An explicit transaction. Unless commit() succeeded, the destructor rolls
// back when the connection is still inside a transaction (SQLite may already
// have rolled back by itself after some errors); a failing rollback is
// ignored, so the first error stays the one reported.
class Transaction {
 public:
  static Result<Transaction, StoreError> begin(Connection& connection, Begin behaviour);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // NOLINTNEXTLINE(bugprone-exception-escape): execute answers failures as values; only a failed allocation could throw
  ~Transaction();

  Result<void, StoreError> commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}

  Connection* connection_;
  bool finished_ = false;
};

}  // namespace murla::storage::sql
