/*
 * Reads and changes stored settings and collections by key for the page's generic commands. The
 * operations take their arguments from the call and pass them to the functions above them, which
 * put the protected-key check in front of both kinds of change and turn storage errors into plain
 * error text.
 */
#include "commands/storage.h"

#include "storage/settings.h"
#include "storage/storage.h"

namespace murla::commands::storage {

// Reads skip the protected-key check, which guards changes only.
Json store_get(murla::storage::Storage& store, std::string_view key) { return store.get(key); }

Status store_set(murla::storage::Storage& store, std::string_view key, const Json& value) {
  if (murla::storage::is_protected_key(key)) return make_error(std::string(kProtectedSettingError));
  if (auto written = store.set(key, value); !written) return make_error(written.error().text());
  return {};
}

Status store_delete(murla::storage::Storage& store, std::string_view key) {
  // Deleting is refused as well, since removing a protected value would change it.
  if (murla::storage::is_protected_key(key)) return make_error(std::string(kProtectedSettingError));
  if (auto removed = store.remove(key); !removed) return make_error(removed.error().text());
  return {};
}

}  // namespace murla::commands::storage

namespace murla::commands::storage::ops {

bridge::CommandOutcome store_get(bridge::CommandCall& call) {
  return storage::store_get(call.state<murla::storage::Storage>(), call.text("key"));
}

bridge::CommandOutcome store_set(bridge::CommandCall& call) {
  return bridge::status_outcome(
      storage::store_set(call.state<murla::storage::Storage>(), call.text("key"), call.json("value")));
}

bridge::CommandOutcome store_delete(bridge::CommandCall& call) {
  return bridge::status_outcome(storage::store_delete(call.state<murla::storage::Storage>(), call.text("key")));
}

}  // namespace murla::commands::storage::ops
