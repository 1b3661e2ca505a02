#pragma once
// The history commands of the web UI: adding a finished dictation, listing,
// counting, deleting, patching and starring records. Each is a thin call into
// the store's history operations; a store failure answers the database's own
// text, unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "bridge/command.h"

namespace murla::storage {
class Storage;
}

namespace murla::commands::storage {

// The `query` argument of history_list and history_count.
struct HistoryQuery {
  std::optional<std::string> keyword;
  bool favorite_only = false;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};

// Reads a query object: "keyword" when it is a string (even an empty one),
// "favoriteOnly" when it is a boolean, "limit" and "offset" when they are
// integers within the signed 64-bit range (no fraction, no exponent). Any
// other member, type or value counts as absent; a value that is not an
// object (null included) is a query with every member absent.
HistoryQuery parse_history_query(const Json& query);

// Stores the record at the top of the history.
Status history_add(murla::storage::Storage& store, const Json& record);

// The matching records as a JSON array, newest first. Never fails.
Json history_list(murla::storage::Storage& store, const Json& query);

// The number of matching records; limit and offset of the query play no part.
// Never fails.
std::int64_t history_count(murla::storage::Storage& store, const Json& query);

// An id that is not stored answers success, as a change would.
Status history_delete(murla::storage::Storage& store, std::string_view id);
Status history_update(murla::storage::Storage& store, std::string_view id, const Json& patch);
Status history_set_favorite(murla::storage::Storage& store, std::string_view id, bool favorite);

}  // namespace murla::commands::storage

// The operations of this group's commands, as the command table lists them.
namespace murla::commands::storage::ops {

bridge::CommandOutcome history_add(bridge::CommandCall& call);
bridge::CommandOutcome history_list(bridge::CommandCall& call);
bridge::CommandOutcome history_count(bridge::CommandCall& call);
bridge::CommandOutcome history_update(bridge::CommandCall& call);
bridge::CommandOutcome history_delete(bridge::CommandCall& call);
bridge::CommandOutcome history_set_favorite(bridge::CommandCall& call);

}  // namespace murla::commands::storage::ops
