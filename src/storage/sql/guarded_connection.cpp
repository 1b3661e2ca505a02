/*
 * Empties the write-ahead log and merely warns on failure; it must run after the deletion has
 * committed, because SQLite refuses a checkpoint inside a write transaction.
 */
#include "storage/sql/guarded_connection.h"

#include <string_view>

#include "base/logging.h"

namespace murla::storage::sql {
namespace {

constexpr std::string_view kTarget = "murla::storage";

}  // namespace

void forget_deleted_pages(Connection& connection) {
  auto statement = connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!statement) {
    log::warn(kTarget, "The deleted text stays in the write-ahead log: {}", statement.error().text());
    return;
  }
  auto row = statement->step();
  if (!row) {
    log::warn(kTarget, "The deleted text stays in the write-ahead log: {}", row.error().text());
  } else if (row.value() && statement->column_int64(0) != 0) {
    log::warn(kTarget, "The deleted text stays in the write-ahead log: another connection holds it");
  }
}

}  // namespace murla::storage::sql
