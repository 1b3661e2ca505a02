#pragma once
// The store: the one SQLite connection of the process, behind one mutex
// (sql::GuardedConnection). Every operation (settings, collections, history,
// journal, meetings) takes the mutex from its first statement to its last.
// The mutex is not re-entrant: an operation never calls another operation
// while holding it. The journal's and the meetings' operations are the
// store's through its bases, declared and written in their folders
// (input_journal/journal_store.h, meeting/meeting_store.h), which know
// nothing of this class.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "storage/input_journal/journal_store.h"
#include "storage/meeting/meeting_store.h"
#include "storage/settings.h"
#include "storage/sql/guarded_connection.h"
#include "storage/sql/sqlite.h"
#include "storage/sql/store_error.h"

namespace murla::storage {

class Storage : private sql::GuardedConnection, public input_journal::JournalStore, public meeting::MeetingStore {
  struct OpenKey {
    explicit OpenKey() = default;
  };

 public:
  static constexpr std::string_view kStateTypeName = "murla::storage::Storage";

  // Opens (creating when missing) the database file, makes its folder and file
  // private, applies the connection settings, runs the migrations not yet
  // recorded and seeds the default settings. The folder that holds the file
  // must not be a symbolic link. Fails with the first error met; whatever was
  // opened is closed again.
  static Result<std::unique_ptr<Storage>, StoreError> open(const std::filesystem::path& db_path);

  Storage(OpenKey, sql::DatabaseHandle db);
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // The value under `key`: a collection as a JSON array of its elements; a
  // setting as its stored value, or its seeded default when the row is
  // missing, or `fallback`, or null. Never fails.
  Json get(std::string_view key, const std::optional<Json>& fallback = std::nullopt);
  // Writes a setting, or replaces a collection as a whole (a value that is not
  // an array empties it), as compact JSON text with the members of every
  // object sorted by name. A failed write leaves the previous content.
  Result<void, StoreError> set(std::string_view key, const Json& value);
  // Deletes a setting, or empties a collection. Deleting nothing succeeds.
  Result<void, StoreError> remove(std::string_view key);
  // Inserts every seeded setting whose row is missing; existing rows are
  // never changed. Run by open().
  Result<void, StoreError> seed_defaults();
  // In one transaction: removes the retired combination shortcuts and writes
  // "voiceTriggerKey" (the key name as a JSON string) and
  // "voiceTriggerSetupVersion" with one time of writing. A failure leaves all
  // of them as they were.
  Result<void, StoreError> commit_voice_trigger_key(std::string_view key, std::uint32_t setup_version);
  // Removes "voiceTriggerKey" and "voiceTriggerSetupVersion".
  Result<void, StoreError> clear_voice_trigger_key();

  // The dictation history and its usage totals (history.cpp, history.h).
  // Adds `record` at the top of the list (id "unknown" when it has no string
  // "id"; an id already stored fails with SQLite's unique-constraint text).
  Result<void, StoreError> history_add(const Json& record);
  // The stored records, newest first: favourites only when asked, those whose
  // stored JSON text holds the keyword (see normalize_history_keyword), one
  // page when `limit` is above 0 (a missing or negative offset is 0). Rows
  // that do not parse are left out. Never fails: a failure ends the list.
  std::vector<Json> history_list(std::optional<std::string_view> keyword, bool favorite_only,
                                 std::optional<std::int64_t> limit, std::optional<std::int64_t> offset);
  // The number of rows history_list would consider, unparsable ones included;
  // 0 on any failure.
  std::int64_t history_count(std::optional<std::string_view> keyword, bool favorite_only);
  // Removes the record and closes the gap in the positions. An id that is not
  // stored succeeds without a change.
  Result<void, StoreError> history_delete(std::string_view id);
  // Merges the members of an object `patch` into the stored record (its "id"
  // member excepted) and takes the columns again from the result. An id that
  // is not stored succeeds without a change.
  Result<void, StoreError> history_update(std::string_view id, const Json& patch);
  // history_update with {"favorite": favorite}.
  Result<void, StoreError> history_set_favorite(std::string_view id, bool favorite);

  // Whether schema_migrations records `version`. The caller holds the mutex.
  static Result<bool, StoreError> migration_exists(sql::Connection& connection, std::int64_t version);

  // Runs `f(sql::Connection&)` under the store's mutex and returns its result;
  // the connection view must not be kept beyond the call.
  using sql::GuardedConnection::with_connection;
};

}  // namespace murla::storage
