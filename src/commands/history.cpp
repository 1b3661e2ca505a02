#include "commands/history.h"

#include <utility>
#include <vector>

#include "base/json_reader.h"
#include "storage/storage.h"

namespace murla::commands::storage {
namespace {

using json_reader::member;

Status status_of(const Result<void, murla::storage::StoreError>& result) {
  if (!result) return make_error(result.error().text());
  return {};
}

std::optional<std::string_view> keyword_of(const HistoryQuery& query) {
  if (!query.keyword) return std::nullopt;
  return std::string_view(*query.keyword);
}

}  // namespace

HistoryQuery parse_history_query(const Json& query) {
  HistoryQuery parsed;
  if (!query.is_object()) return parsed;
  if (const Json* keyword = member(query, "keyword"); keyword && keyword->is_string()) {
    parsed.keyword = keyword->get<std::string>();
  }
  if (const Json* favorite_only = member(query, "favoriteOnly"); favorite_only && favorite_only->is_boolean()) {
    parsed.favorite_only = favorite_only->get<bool>();
  }
  if (const Json* limit = member(query, "limit")) parsed.limit = json_integer(*limit);
  if (const Json* offset = member(query, "offset")) parsed.offset = json_integer(*offset);
  return parsed;
}

Status history_add(murla::storage::Storage& store, const Json& record) { return status_of(store.history_add(record)); }

Json history_list(murla::storage::Storage& store, const Json& query) {
  const HistoryQuery parsed = parse_history_query(query);
  std::vector<Json> records = store.history_list(keyword_of(parsed), parsed.favorite_only, parsed.limit, parsed.offset);
  Json list = Json::array();
  for (Json& record : records) list.push_back(std::move(record));
  return list;
}

std::int64_t history_count(murla::storage::Storage& store, const Json& query) {
  const HistoryQuery parsed = parse_history_query(query);
  return store.history_count(keyword_of(parsed), parsed.favorite_only);
}

Status history_delete(murla::storage::Storage& store, std::string_view id) {
  return status_of(store.history_delete(id));
}

Status history_update(murla::storage::Storage& store, std::string_view id, const Json& patch) {
  return status_of(store.history_update(id, patch));
}

Status history_set_favorite(murla::storage::Storage& store, std::string_view id, bool favorite) {
  return status_of(store.history_set_favorite(id, favorite));
}

}  // namespace murla::commands::storage

namespace murla::commands::storage::ops {

bridge::CommandOutcome history_add(bridge::CommandCall& call) {
  return bridge::status_outcome(storage::history_add(call.state<murla::storage::Storage>(), call.json("record")));
}

bridge::CommandOutcome history_list(bridge::CommandCall& call) {
  return storage::history_list(call.state<murla::storage::Storage>(), call.json_or_null("query"));
}

bridge::CommandOutcome history_count(bridge::CommandCall& call) {
  return Json(storage::history_count(call.state<murla::storage::Storage>(), call.json_or_null("query")));
}

bridge::CommandOutcome history_update(bridge::CommandCall& call) {
  return bridge::status_outcome(
      storage::history_update(call.state<murla::storage::Storage>(), call.text("id"), call.json("patch")));
}

bridge::CommandOutcome history_delete(bridge::CommandCall& call) {
  return bridge::status_outcome(storage::history_delete(call.state<murla::storage::Storage>(), call.text("id")));
}

bridge::CommandOutcome history_set_favorite(bridge::CommandCall& call) {
  return bridge::status_outcome(
      storage::history_set_favorite(call.state<murla::storage::Storage>(), call.text("id"), call.boolean("favorite")));
}

}  // namespace murla::commands::storage::ops
