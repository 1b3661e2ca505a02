/*
 * Runs the journal's single-row lookups and opens its write transactions, passing store failures
 * on as JournalError. The lookups build on query_row, which reports a missing row as an empty
 * optional; query_one turns that into an error. read_session_status uses the strict form,
 * read_deletion_state the lenient one.
 */
#include "storage/input_journal/journal_sql.h"

namespace murla::storage::input_journal {

// session_status_from_row reads these by position, so both must change together: ended_at is
// offset 3, deletion_state offset 8.
const std::string_view kStatusColumns =
    "session_id, state, started_at, ended_at, active_elapsed_ms, highest_local_seq, highest_remote_ack_seq, "
    "sync_state, deletion_state";

JournalSessionStatus session_status_from_row(const sql::Statement& statement, int first_column) {
  const int c = first_column;
  return JournalSessionStatus{
      .session_id = statement.column_text(c),
      .state = statement.column_text(c + 1),
      .started_at = statement.column_int64(c + 2),
      .ended_at = statement.column_optional_int64(c + 3),
      .active_elapsed_ms = statement.column_int64(c + 4),
      .highest_local_seq = statement.column_int64(c + 5),
      .highest_remote_ack_seq = statement.column_int64(c + 6),
      .sync_state = statement.column_text(c + 7),
      .deletion_state = statement.column_text(c + 8),
  };
}

JournalResult<sql::Transaction> begin_immediate(sql::Connection& connection) {
  // Immediate takes SQLite's write lock at the start, so a competing writer shows up here and not
  // at the first write after some reads.
  auto transaction = sql::Transaction::begin(connection, sql::Begin::Immediate);
  if (!transaction) return from_store(transaction.take_error());
  return std::move(transaction.value());
}

JournalResult<std::optional<sql::Statement>> query_row(sql::Connection& connection, std::string_view sql,
                                                       std::string_view key) {
  auto statement = connection.prepare(sql);
  if (!statement) return from_store(statement.take_error());
  statement->bind(1, key);
  auto row = statement->step();
  if (!row) return from_store(row.take_error());
  if (!row.value()) return std::optional<sql::Statement>();
  // The statement already stands on its row, so columns can be read at once; collect_rows would
  // skip that row, because it steps first.
  return std::optional<sql::Statement>(std::move(statement.value()));
}

JournalResult<sql::Statement> query_one(sql::Connection& connection, std::string_view sql, std::string_view key) {
  auto row = query_row(connection, sql, key);
  if (!row) return row.take_error();
  if (!row.value()) return JournalError::storage(StoreError::no_rows());
  return std::move(*row.value());
}

JournalResult<JournalSessionStatus> read_session_status(sql::Connection& connection, std::string_view session_id) {
  auto row = query_one(
      connection, std::string("SELECT ") + std::string(kStatusColumns) + " FROM input_sessions WHERE session_id = ?1",
      session_id);
  if (!row) return row.take_error();
  return session_status_from_row(row.value());
}

JournalResult<std::optional<std::string>> read_deletion_state(sql::Connection& connection,
                                                              std::string_view session_id) {
  auto row = query_row(connection, "SELECT deletion_state FROM input_sessions WHERE session_id = ?1", session_id);
  if (!row) return row.take_error();
  // An unknown session is a success holding nullopt, so callers must check both the result and the
  // optional.
  if (!row.value()) return std::optional<std::string>();
  return std::optional<std::string>(row.value()->column_text(0));
}

}  // namespace murla::storage::input_journal
