/*
 * Brings the database schema up to date by running, in order, the migrations that
 * schema_migrations does not list yet. For each one run_migrations asks migration_exists, then
 * apply_migration runs its statements and records the version. schema_migrations must exist
 * beforehand, since it is queried even before migration 1.
 */
#include "storage/migrations.h"

#include <array>
#include <string>

#include "base/clock.h"
#include "base/logging.h"
#include "storage/input_journal/schema.h"
#include "storage/meeting/schema.h"
#include "storage/schema.h"
#include "storage/settings.h"

namespace murla::storage {
namespace {

constexpr std::string_view kLogTarget = "murla::storage";

// Gives each text its own function of the type the table stores. Only the address is a template
// argument, so the text may be defined in another source.
template <const std::string_view* Statements>
Result<void, StoreError> run_batch(sql::Connection& connection) {
  return connection.execute_batch(*Statements);
}

// Needs its own function because its statement takes bound values, which run_batch has no place
// for.
Result<void, StoreError> retire_combination_shortcuts(sql::Connection& connection) {
  return connection.execute(schema::kRetireCombinationShortcuts, kRetiredShortcutPttCombo, kRetiredShortcutHandsFree);
}

// Runs in the order listed. Were 7 to run before 6, the SELECT * in 6 would copy 12 session
// columns into a table of 11 and fail.
constexpr std::array<Migration, 8> kMigrations{{
    {1, "init-sqlite-storage", &run_batch<&schema::kInitSqliteStorage>},
    {2, "add-audio-file-path", &run_batch<&schema::kAddAudioFilePath>},
    {3, "retire-combination-shortcuts", &retire_combination_shortcuts},
    {4, "add-meeting-storage", &run_batch<&meeting::kAddMeetingStorage>},
    {5, "add-encrypted-input-journal", &run_batch<&input_journal::kAddEncryptedInputJournal>},
    {6, "add-meeting-local-status", &run_batch<&meeting::kAddMeetingLocalStatus>},
    {7, "bind-meeting-input-session", &run_batch<&meeting::kBindMeetingInputSession>},
    {8, "add-meeting-recovery-claim", &run_batch<&meeting::kAddMeetingRecoveryClaim>},
}};

}  // namespace

std::span<const Migration> migrations() { return kMigrations; }

Result<bool, StoreError> migration_exists(sql::Connection& connection, std::int64_t version) {
  auto statement = connection.prepare("SELECT COUNT(*) FROM schema_migrations WHERE version = ?1");
  if (!statement) return statement.take_error();
  statement->bind(1, version);
  auto row = statement->step();
  if (!row) return row.take_error();
  // COUNT gives one row even for an unknown version, so no row at all is an error, not "not
  // applied".
  if (!row.value()) return StoreError::no_rows();
  return statement->column_int64(0) > 0;
}

// The change and its record share one transaction: a failed migration leaves no version behind and
// is tried again next time. A batch must therefore not commit by itself.
Result<void, StoreError> apply_migration(sql::Connection& connection, const Migration& migration) {
  auto transaction = sql::Transaction::begin(connection, sql::Begin::Deferred);
  if (!transaction) return transaction.take_error();
  if (auto applied = migration.apply(connection); !applied) return applied;
  const std::int64_t applied_at = now_ms();
  if (auto recorded =
          connection.execute("INSERT INTO schema_migrations (version, name, applied_at) VALUES (?1, ?2, ?3)",
                             migration.version, migration.name, applied_at);
      !recorded) {
    return recorded;
  }
  return transaction->commit();
}

Result<void, StoreError> run_migrations(sql::Connection& connection) {
  std::string applied_versions;
  for (const Migration& migration : kMigrations) {
    auto exists = migration_exists(connection, migration.version);
    if (!exists) return exists.take_error();
    // Each version is looked up on its own, so a gap below the highest one is filled too.
    if (exists.value()) continue;
    if (auto applied = apply_migration(connection, migration); !applied) {
      log::error(kLogTarget, "migration {} ({}) failed: {}", migration.version, migration.name, applied.error().text());
      // Stops here, as later migrations may need this one; those before it stay committed.
      return applied;
    }
    log::debug(kLogTarget, "applied migration {} ({})", migration.version, migration.name);
    if (!applied_versions.empty()) applied_versions += ", ";
    applied_versions += std::to_string(migration.version);
  }
  if (!applied_versions.empty()) log::info(kLogTarget, "applied schema migrations {}", applied_versions);
  return {};
}

}  // namespace murla::storage
