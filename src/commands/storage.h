#pragma once
// The generic settings and collections commands of the web UI. The three
// protected keys are refused here; only their dedicated commands change them.

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "bridge/command.h"

namespace murla::storage {
class Storage;
}

namespace murla::commands::storage {

inline constexpr std::string_view kProtectedSettingError = "受保护设置必须通过专用原生命令修改";

// The stored value (a collection as its array), the seeded default of a
// missing seeded setting, or null. No fallback. Never fails.
Json store_get(murla::storage::Storage& store, std::string_view key);

// Writes a setting or replaces a collection. A protected key is refused with
// kProtectedSettingError before the store is touched; a database failure
// answers the database's own text.
Status store_set(murla::storage::Storage& store, std::string_view key, const Json& value);

// Deletes a setting or empties a collection, with the same refusals as
// store_set.
Status store_delete(murla::storage::Storage& store, std::string_view key);

}  // namespace murla::commands::storage

// The operations of this group's commands, as the command table lists them.
namespace murla::commands::storage::ops {

bridge::CommandOutcome store_get(bridge::CommandCall& call);
bridge::CommandOutcome store_set(bridge::CommandCall& call);
bridge::CommandOutcome store_delete(bridge::CommandCall& call);

}  // namespace murla::commands::storage::ops
