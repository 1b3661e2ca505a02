#pragma once
// The ordered schema migrations of the store and their runner. A migration
// counts as applied when schema_migrations holds a row with its version;
// nothing else is consulted, and rows of other versions are ignored.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "storage/sql/sqlite.h"
#include "storage/sql/store_error.h"

namespace murla::storage {

struct Migration {
  std::int64_t version;
  std::string_view name;
  // Runs the migration's statements; the runner supplies the transaction.
  Result<void, StoreError> (*apply)(sql::Connection& connection);
};

// Versions 1 to 8 in ascending order.
std::span<const Migration> migrations();

// "SELECT COUNT(*) FROM schema_migrations WHERE version = ?1" counts a row.
Result<bool, StoreError> migration_exists(sql::Connection& connection, std::int64_t version);

// Applies one migration and inserts its record inside one "BEGIN DEFERRED"
// transaction; any failure rolls both back.
Result<void, StoreError> apply_migration(sql::Connection& connection, const Migration& migration);

// Applies every migration that is not recorded yet, in order, and stops at the
// first failure, so the next open resumes at the failed one. The caller holds
// the store's mutex and has created schema_migrations.
Result<void, StoreError> run_migrations(sql::Connection& connection);

}  // namespace murla::storage
