#pragma once
// Pieces shared by the journal's store operations. Everything here runs on
// the store's connection while its mutex is held.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "storage/input_journal/journal_types.h"
#include "storage/sql/sqlite.h"

namespace murla::storage::input_journal {

template <class T>
using JournalResult = Result<T, JournalError>;
using JournalStatus = Result<void, JournalError>;

inline JournalError from_store(const StoreError& error) { return JournalError::storage(error); }

// The session's status columns; no row is the storage error "Query returned
// no rows".
JournalResult<JournalSessionStatus> read_session_status(sql::Connection& connection, std::string_view session_id);

// The session's deletion_state, or nullopt when it has no row.
JournalResult<std::optional<std::string>> read_deletion_state(sql::Connection& connection, std::string_view session_id);

// Reads the status columns of the current row (session_status_from_row).
JournalSessionStatus session_status_from_row(const sql::Statement& statement, int first_column = 0);

inline JournalStatus store_status(Result<void, StoreError> done) {
  if (!done) return from_store(done.take_error());
  return {};
}

// Runs one statement with its arguments bound to ?1, ?2, ...
template <class... Args>
JournalStatus run(sql::Connection& connection, std::string_view sql, const Args&... args) {
  return store_status(connection.execute(sql, args...));
}

JournalResult<sql::Transaction> begin_immediate(sql::Connection& connection);

// Prepares `sql`, binds `key` to ?1 and steps once: the statement standing
// on its first row, or nullopt when there is none.
JournalResult<std::optional<sql::Statement>> query_row(sql::Connection& connection, std::string_view sql,
                                                       std::string_view key);
// The same, with no row being the storage error "Query returned no rows".
JournalResult<sql::Statement> query_one(sql::Connection& connection, std::string_view sql, std::string_view key);

// Steps through every row of `statement`, turning each into a T with
// `read(statement)`.
template <class T, class Read>
JournalResult<std::vector<T>> collect_rows(sql::Statement& statement, Read read) {
  std::vector<T> rows;
  for (;;) {
    auto row = statement.step();
    if (!row) return from_store(row.take_error());
    if (!row.value()) return rows;
    rows.push_back(read(statement));
  }
}

// "session_id, state, ..., deletion_state".
extern const std::string_view kStatusColumns;

}  // namespace murla::storage::input_journal
