// A history record, a patch and a list query as a page sends them (three JSON
// texts separated by NUL bytes), through the history commands on a real
// store: add, patch, list, count, delete. The list sees the added record, the
// usage totals stay numbers that never go below zero, and the delete leaves
// the history empty again.

#include <cstddef>
#include <cstdint>

#include "base/json.h"
#include "commands/history.h"
#include "fuzz/fuzz_store.h"
#include "fuzz/fuzz_support.h"
#include "storage/json_columns.h"

namespace {

namespace cmd = murla::commands::storage;

void check_totals(murla::storage::Storage& store) {
  const murla::Json stats = store.get("stats");
  FUZZ_CHECK(stats.is_object());
  const auto chars = murla::json_integer(stats.value("totalChars", murla::Json()));
  FUZZ_CHECK(chars && *chars >= 0);
  const murla::Json seconds = stats.value("totalDurationSec", murla::Json());
  FUZZ_CHECK(seconds.is_number() && seconds.get<double>() >= 0.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [record_text, rest] = murla::fuzzing::split_at_nul(murla::fuzzing::as_text(data, size));
  const auto [patch_text, query_text] = murla::fuzzing::split_at_nul(rest);
  const auto record = murla::parse_json(record_text);
  if (!record) return 0;
  const murla::Json patch = murla::parse_json(patch_text).value_or(murla::Json());
  const murla::Json query = murla::parse_json(query_text).value_or(murla::Json());

  auto& store = murla::fuzzing::fuzz_store();
  if (!cmd::history_add(store, *record)) return 0;
  const std::string id = murla::storage::element_id(*record);
  FUZZ_CHECK(cmd::history_count(store, murla::Json()) == 1);
  check_totals(store);

  (void)cmd::history_update(store, id, patch);
  check_totals(store);
  const murla::Json listed = cmd::history_list(store, query);
  FUZZ_CHECK(listed.is_array() && listed.size() <= 1);
  FUZZ_CHECK(cmd::history_list(store, murla::Json()).size() == 1);

  FUZZ_CHECK(cmd::history_delete(store, id).ok());
  FUZZ_CHECK(cmd::history_count(store, murla::Json()) == 0);
  check_totals(store);
  return 0;
}
