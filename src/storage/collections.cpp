/*
 * Turns JSON arrays into table rows and back. Each element is stored as its whole JSON text in
 * raw_json, beside a few columns copied out of it; reading uses only raw_json and list_order, so
 * the copies do not flow back into the result. Writing empties the table, picks the RowWriter with
 * the collection's key and inserts the elements one by one, all in a transaction that counts only
 * once commit() is reached.
 */
#include "storage/collections.h"

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "storage/json_columns.h"

namespace murla::storage {
namespace {

// How one collection's elements become rows: the table's insert and the
// binding of ?1.. from an element, its position and its JSON text.
struct RowWriter {
  std::string_view key;
  std::string_view insert;
  // The values must be bound in the order of the column list in `insert`: ?n is matched by
  // position alone, so a swap would put values in the wrong columns without an error.
  void (*bind)(sql::Statement& statement, const Json& element, std::int64_t list_order, const std::string& raw_json);
};

void bind_history(sql::Statement& s, const Json& e, std::int64_t order, const std::string& raw) {
  // audio_file_path is not written here; it stays NULL.
  s.bind_all(element_id(e), order, integer_member(e, "timestamp"), flag_member(e, "favorite"),
             integer_member(e, "charCount"), real_member(e, "durationSec"), flag_member(e, "isEmpty"),
             text_member(e, "appId"), text_member(e, "appName"), raw);
}

void bind_prompt_preset(sql::Statement& s, const Json& e, std::int64_t order, const std::string& raw) {
  s.bind_all(element_id(e), order, text_member(e, "name"), raw);
}

void bind_app_prompt_rule(sql::Statement& s, const Json& e, std::int64_t order, const std::string& raw) {
  s.bind_all(element_id(e), order, text_member(e, "appId"), text_member(e, "name"), flag_member(e, "enabled", 1),
             integer_member(e, "priority"), raw);
}

void bind_manual_correction(sql::Statement& s, const Json& e, std::int64_t order, const std::string& raw) {
  s.bind_all(element_id(e), order, integer_member(e, "createdAt"), text_member(e, "historyId"), raw);
}

constexpr RowWriter kRowWriters[] = {
    {"history",
     "INSERT INTO history_records (id, list_order, timestamp, favorite, char_count, duration_sec, is_empty, app_id, "
     "app_name, raw_json) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
     &bind_history},
    {"promptPresets", "INSERT INTO prompt_presets (id, list_order, name, raw_json) VALUES (?1,?2,?3,?4)",
     &bind_prompt_preset},
    {"appPromptRules",
     "INSERT INTO app_prompt_rules (id, list_order, app_id, name, enabled, priority, raw_json) VALUES "
     "(?1,?2,?3,?4,?5,?6,?7)",
     &bind_app_prompt_rule},
    {"manualCorrections",
     "INSERT INTO manual_corrections (id, list_order, created_at, history_id, raw_json) VALUES (?1,?2,?3,?4,?5)",
     &bind_manual_correction},
};

const RowWriter& row_writer(const Collection& collection) {
  for (const auto& writer : kRowWriters) {
    if (writer.key == collection.key) return writer;
  }
  // kCollections and kRowWriters name the same four keys.
  return kRowWriters[0];
}

}  // namespace

Json read_collection(sql::Connection& connection, const Collection& collection) {
  Json items = Json::array();
  // SQLite cannot bind a table name as a parameter, so it is formatted in; it comes from the
  // Collection, not from stored data.
  auto statement = connection.prepare(fmt::format("SELECT raw_json FROM {} ORDER BY list_order ASC", collection.table));
  if (!statement) return items;
  while (true) {
    auto row = statement->step();
    if (!row || !row.value()) break;
    // A row without text here is skipped and reading goes on, unlike a failed step, which ends the
    // loop.
    if (statement->column_type(0) != ValueType::Text) continue;
    if (auto element = parse_json(statement->column_text(0))) items.push_back(std::move(*element));
  }
  return items;
}

Result<void, StoreError> replace_collection(sql::Connection& connection, const Collection& collection,
                                            const Json& value) {
  auto transaction = sql::Transaction::begin(connection, sql::Begin::Deferred);
  if (!transaction) return transaction.take_error();
  if (auto cleared = clear_collection(connection, collection); !cleared) return cleared;
  // For an empty array, or a value that is no array at all, the work ends with the clearing and
  // the table stays empty.
  if (value.is_array() && !value.empty()) {
    const RowWriter& writer = row_writer(collection);
    auto insert = connection.prepare(writer.insert);
    if (!insert) return insert.take_error();
    // Positions start again at 0, so [a, b, c] is stored as 0, 1, 2 and read back in that order.
    std::int64_t list_order = 0;
    for (const Json& element : value) {
      auto raw_json = stored_json_text(element);
      if (!raw_json) return raw_json.take_error();
      // SQLite refuses new bindings on a statement that has been stepped until it is reset, so the
      // second element depends on this.
      insert->reset();
      writer.bind(*insert, element, list_order++, raw_json.value());
      if (auto inserted = insert->run(); !inserted) return inserted;
    }
  }
  return transaction->commit();
}

Result<void, StoreError> clear_collection(sql::Connection& connection, const Collection& collection) {
  return connection.execute(fmt::format("DELETE FROM {}", collection.table));
}

}  // namespace murla::storage
