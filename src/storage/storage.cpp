#include "storage/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "base/clock.h"
#include "base/fs.h"
#include "base/unique_fd.h"
#include "storage/collections.h"
#include "storage/json_columns.h"
#include "storage/migrations.h"
#include "storage/schema.h"

namespace murla::storage {
namespace {

namespace fs = std::filesystem;

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
constexpr int kBusyTimeoutMs = 250;
constexpr std::string_view kPragmas =
    "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON; PRAGMA synchronous = FULL;";
constexpr mode_t kFileMode = 0600;

constexpr std::string_view kUpsertSetting =
    "INSERT INTO app_settings (key, value_json, updated_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at";
constexpr std::string_view kDeleteSettingPair = "DELETE FROM app_settings WHERE key IN (?1, ?2)";

// Sets the mode of the entry `name` in the folder `folder_fd` without
// following a symbolic link in its place; 0 or the errno value.
//
// Files of the database are never opened here: closing a descriptor of a
// database file would drop the POSIX locks SQLite holds on it in this process.
int set_mode_nofollow(int folder_fd, const std::string& name, mode_t mode) {
  if (::fchmodat(folder_fd, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  const int error = errno;
  if (error != EOPNOTSUPP && error != ENOTSUP) return error;
  // The C library cannot change a mode without following links when /proc is
  // missing, and says so for a link too: look at the entry itself.
  struct stat entry {};
  if (::fstatat(folder_fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(entry.st_mode)) return ELOOP;
  if (::fchmodat(folder_fd, name.c_str(), mode, 0) != 0) return errno;
  return 0;
}

// The private data folder (see fs::ensure_private_dir): created with its
// missing parents, not a link, ours and 0700.
Result<UniqueFd, StoreError> prepare_folder(const fs::path& folder) {
  auto prepared = murla::fs::ensure_private_dir(folder);
  if (!prepared) return StoreError::invalid_path(folder);
  return std::move(prepared).value();
}

Result<void, StoreError> upsert_setting(sql::Connection& connection, std::string_view key, std::string_view json_text,
                                        std::int64_t updated_at) {
  return connection.execute(kUpsertSetting, key, json_text, updated_at);
}

Json read_setting(sql::Connection& connection, std::string_view key, const std::optional<Json>& fallback) {
  auto statement = connection.prepare("SELECT value_json FROM app_settings WHERE key = ?1");
  if (statement) {
    statement->bind(1, key);
    auto row = statement->step();
    if (row && row.value() && statement->column_type(0) == ValueType::Text) {
      // A stored text that is not JSON gives the fallback, not the default.
      if (auto value = parse_json(statement->column_text(0))) return std::move(*value);
      return fallback.value_or(Json());
    }
  }
  // No row, or the row could not be read.
  if (const auto seeded = seeded_default_text(key)) return parse_json(*seeded).value_or(Json());
  return fallback.value_or(Json());
}

}  // namespace

Storage::Storage(OpenKey, sql::DatabaseHandle db)
    : GuardedConnection(std::move(db)),
      JournalStore(static_cast<GuardedConnection&>(*this)),
      MeetingStore(static_cast<GuardedConnection&>(*this)) {}

Result<std::unique_ptr<Storage>, StoreError> Storage::open(const fs::path& db_path) {
  const fs::path folder = db_path.parent_path();
  UniqueFd folder_fd;
  std::string sqlite_path = db_path.string();
  std::string file_name = sqlite_path;
  if (!folder.empty()) {
    auto prepared = prepare_folder(folder);
    if (!prepared) return prepared.take_error();
    folder_fd = std::move(prepared).value();
    // SQLite's no-follow open refuses a link anywhere in the name it is given,
    // but only the folder and the file must not be links: give it the folder's
    // resolved path (the folder itself was just opened without following).
    std::error_code error;
    const fs::path resolved = fs::canonical(folder, error);
    if (error) return StoreError::invalid_path(folder);
    file_name = db_path.filename().string();
    sqlite_path = (resolved / file_name).string();
  }
  const int dir = folder_fd.valid() ? folder_fd.get() : AT_FDCWD;

  auto opened = sql::open_database(sqlite_path, kOpenFlags);
  if (!opened) return opened.take_error();
  sql::DatabaseHandle db = std::move(opened).value();

  if (set_mode_nofollow(dir, file_name, kFileMode) != 0) return StoreError::invalid_path(db_path);
  if (sqlite3_busy_timeout(db.get(), kBusyTimeoutMs) != SQLITE_OK) return sql::last_error(db.get());
  {
    sql::Connection connection(db.get());
    if (auto configured = connection.execute_batch(kPragmas); !configured) return configured.take_error();
  }
  // SQLite gives the log and shared-memory files the main file's mode when it
  // creates them; ones left from before may carry another mode.
  for (const char* suffix : {"-wal", "-shm"}) {
    const int error = set_mode_nofollow(dir, file_name + suffix, kFileMode);
    if (error != 0 && error != ENOENT) return StoreError::invalid_path(db_path.string() + suffix);
  }

  auto storage = std::make_unique<Storage>(OpenKey{}, std::move(db));
  auto migrated = storage->with_connection([](sql::Connection& connection) -> Result<void, StoreError> {
    if (auto created = connection.execute_batch(schema::kCreateSchemaMigrations); !created) return created;
    return run_migrations(connection);
  });
  if (!migrated) return migrated.take_error();
  if (auto seeded = storage->seed_defaults(); !seeded) return seeded.take_error();
  return storage;
}

Result<bool, StoreError> Storage::migration_exists(sql::Connection& connection, std::int64_t version) {
  return storage::migration_exists(connection, version);
}

Json Storage::get(std::string_view key, const std::optional<Json>& fallback) {
  return with_connection([&](sql::Connection& connection) -> Json {
    if (const Collection* collection = find_collection(key)) return read_collection(connection, *collection);
    return read_setting(connection, key, fallback);
  });
}

Result<void, StoreError> Storage::set(std::string_view key, const Json& value) {
  return with_connection([&](sql::Connection& connection) -> Result<void, StoreError> {
    if (const Collection* collection = find_collection(key)) return replace_collection(connection, *collection, value);
    auto text = stored_json_text(value);
    if (!text) return text.take_error();
    return upsert_setting(connection, key, text.value(), now_ms());
  });
}

Result<void, StoreError> Storage::remove(std::string_view key) {
  return with_connection([&](sql::Connection& connection) -> Result<void, StoreError> {
    if (const Collection* collection = find_collection(key)) return clear_collection(connection, *collection);
    return connection.execute("DELETE FROM app_settings WHERE key = ?1", key);
  });
}

Result<void, StoreError> Storage::seed_defaults() {
  return with_connection([](sql::Connection& connection) -> Result<void, StoreError> {
    const std::int64_t now = now_ms();
    auto exists = connection.prepare("SELECT COUNT(*) > 0 FROM app_settings WHERE key = ?1");
    if (!exists) return exists.take_error();
    for (const SeededSetting& setting : kSeededSettingDefaults) {
      exists->reset();
      exists->bind(1, setting.key);
      auto row = exists->step();
      if (!row) return row.take_error();
      if (row.value() && exists->column_int64(0) != 0) continue;
      if (auto inserted =
              connection.execute("INSERT INTO app_settings (key, value_json, updated_at) VALUES (?1, ?2, ?3)",
                                 setting.key, setting.stored_text, now);
          !inserted) {
        return inserted;
      }
    }
    return {};
  });
}

Result<void, StoreError> Storage::commit_voice_trigger_key(std::string_view key, std::uint32_t setup_version) {
  return with_connection([&](sql::Connection& connection) -> Result<void, StoreError> {
    auto transaction = sql::Transaction::begin(connection, sql::Begin::Deferred);
    if (!transaction) return transaction.take_error();
    const std::int64_t now = now_ms();
    if (auto retired = connection.execute(kDeleteSettingPair, kRetiredShortcutPttCombo, kRetiredShortcutHandsFree);
        !retired) {
      return retired;
    }
    if (auto written = upsert_setting(connection, kVoiceTriggerKey, compact_json(Json(std::string(key))), now);
        !written) {
      return written;
    }
    if (auto written = upsert_setting(connection, kVoiceTriggerSetupVersion, compact_json(Json(setup_version)), now);
        !written) {
      return written;
    }
    return transaction->commit();
  });
}

Result<void, StoreError> Storage::clear_voice_trigger_key() {
  return with_connection([](sql::Connection& connection) -> Result<void, StoreError> {
    return connection.execute(kDeleteSettingPair, kVoiceTriggerKey, kVoiceTriggerSetupVersion);
  });
}

}  // namespace murla::storage
