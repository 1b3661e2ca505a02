#include "commands/storage.h"

#include "storage/settings.h"
#include "storage/storage.h"

namespace murla::commands::storage {

Json store_get(murla::storage::Storage& store, std::string_view key) { return store.get(key); }

Status store_set(murla::storage::Storage& store, std::string_view key, const Json& value) {
  if (murla::storage::is_protected_key(key)) return make_error(std::string(kProtectedSettingError));
  if (auto written = store.set(key, value); !written) return make_error(written.error().text());
  return {};
}

Status store_delete(murla::storage::Storage& store, std::string_view key) {
  if (murla::storage::is_protected_key(key)) return make_error(std::string(kProtectedSettingError));
  if (auto removed = store.remove(key); !removed) return make_error(removed.error().text());
  return {};
}

}  // namespace murla::commands::storage
