// The Secret Service backend of the keyring, through libsecret's
// synchronous calls (each runs its own main context, so they are safe on
// any thread). Calls are serialised by one mutex.
//
// A lookup reads the secret afresh every time, but it keeps the D-Bus object
// path of the item an earlier search found for the same attributes: the next
// lookup asks for that item's secret at once (one round trip to the daemon
// instead of a search and a read). An item that is gone, locked or refused
// there, or a daemon that was replaced meanwhile, sends the lookup back to
// the search, so what it answers is what a search would answer.

// The object-path calls (secret-paths.h) are part of libsecret's unstable API.
#define SECRET_API_SUBJECT_TO_CHANGE 1

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/glib/g_object_ptr.h"
#include "platform/keyring/keyring.h"

namespace murla::platform::keyring {
namespace {

using glib::ReleaseWith;
using UniqueError = glib::GErrorPtr;
template <class T>
using UniqueObject = glib::GObjectPtr<T>;
using HashTableUnref = ReleaseWith<g_hash_table_unref>;
using ValueUnref = ReleaseWith<secret_value_unref>;

void free_items(GList* list) { g_list_free_full(list, g_object_unref); }
using UniqueItemList = std::unique_ptr<GList, ReleaseWith<free_items>>;
using UniquePaths = std::unique_ptr<gchar*, ReleaseWith<g_strfreev>>;

// One text per attribute set, to find the kept object path by. Each part is
// preceded by its length, so no two sets give the same text.
std::string item_key(const ItemAttributes& item) {
  std::string key;
  auto add = [&key](const std::string& part) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
  };
  add(item.service);
  add(item.account);
  for (const Attribute& extra : item.extra) {
    add(extra.name);
    add(extra.value);
  }
  return key;
}

// The unique bus name of the daemon behind the service ("" when unknown). A
// restarted daemon has another one, and its object paths name other items.
std::string daemon_name(SecretService* service) {
  glib::GCharPtr owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service)));
  return owner ? std::string(owner.get()) : std::string();
}

// A schema naming exactly the attributes of one request. It is never
// matched by name (SECRET_SCHEMA_DONT_MATCH_NAME), so the query is the
// attributes alone.
class RequestSchema {
 public:
  static Result<RequestSchema, KeyringError> of(const ItemAttributes& item) {
    // Two places of the fixed attribute array are "service" and "account",
    // and the array must end with an empty entry.
    if (item.extra.size() > 29) return KeyringError{kStatusParam, "too many keyring attributes"};
    return RequestSchema(item);
  }

  const SecretSchema* schema() const { return &schema_; }
  GHashTable* attributes() const { return attributes_.get(); }

 private:
  explicit RequestSchema(const ItemAttributes& item) : attributes_(g_hash_table_new(g_str_hash, g_str_equal)) {
    schema_.name = "com.murla.desktop.Secret";
    schema_.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    std::size_t index = 0;
    auto add = [&](const std::string& name, const std::string& value) {
      schema_.attributes[index++] = SecretSchemaAttribute{name.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
      // The table borrows the request's strings; both live as long as the call.
      g_hash_table_insert(attributes_.get(), const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
    };
    add(kService, item.service);
    add(kAccount, item.account);
    for (const Attribute& extra : item.extra) add(extra.name, extra.value);
  }

  inline static const std::string kService = "service";
  inline static const std::string kAccount = "account";
  SecretSchema schema_{};
  std::unique_ptr<GHashTable, HashTableUnref> attributes_;
};

KeyringError error_from(const GError* error) {
  int status = kStatusInternal;
  if (error->domain == SECRET_ERROR) {
    switch (error->code) {
      case SECRET_ERROR_IS_LOCKED: status = kStatusInteractionNotAllowed; break;
      case SECRET_ERROR_NO_SUCH_OBJECT: status = kStatusNoSuchKeyring; break;
      case SECRET_ERROR_ALREADY_EXISTS: status = kStatusDuplicateItem; break;
      default: break;
    }
  } else if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED: status = kStatusAuthFailed; break;
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_NO_REPLY: status = kStatusNotAvailable; break;
      default: break;
    }
  } else if (error->domain == G_IO_ERROR) {
    // Connecting to the session bus fails with an I/O error (no address, no
    // socket, no X display to start one from).
    status = error->code == G_IO_ERROR_CANCELLED ? kStatusUserCanceled : kStatusNotAvailable;
  }
  return KeyringError{status, error->message ? error->message : "keyring failure"};
}

KeyringError dismissed() { return KeyringError{kStatusUserCanceled, "The keyring prompt was dismissed"}; }
KeyringError not_found() { return KeyringError{kStatusItemNotFound, "No matching item in the keyring"}; }

std::unique_ptr<SecretValue, ValueUnref> secret_value(std::span<const std::uint8_t> secret) {
  // libsecret copies the bytes into its own memory, which it wipes on release.
  return std::unique_ptr<SecretValue, ValueUnref>(secret_value_new(
      reinterpret_cast<const gchar*>(secret.data()), static_cast<gssize>(secret.size()), "application/octet-stream"));
}

const char* object_path(SecretItem* item) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)); }

class SecretServiceKeyring final : public Keyring {
 public:
  Result<SecretBytes, KeyringError> lookup(const ItemAttributes& item) override {
    auto request = RequestSchema::of(item);
    if (!request) return request.take_error();
    std::lock_guard lock(mutex_);
    GError* raw = nullptr;
    UniqueObject<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    if (raw) return error_from(UniqueError(raw).get());
    const std::string key = item_key(item);
    const std::string daemon = daemon_name(service.get());

    if (auto kept = kept_paths_.find(key); kept != kept_paths_.end()) {
      if (kept->second.daemon == daemon) {
        std::unique_ptr<SecretValue, ValueUnref> value(
            secret_service_get_secret_for_dbus_path_sync(service.get(), kept->second.path.c_str(), nullptr, &raw));
        UniqueError error(raw);
        raw = nullptr;
        if (!error && value) return bytes_of(value.get());
      }
      // Gone, locked, refused or from another daemon: searched again below.
      kept_paths_.erase(kept);
    }

    gchar** unlocked_raw = nullptr;
    gchar** locked_raw = nullptr;
    secret_service_search_for_dbus_paths_sync(service.get(), request->schema(), request->attributes(), nullptr,
                                              &unlocked_raw, &locked_raw, &raw);
    UniquePaths unlocked(unlocked_raw);
    UniquePaths locked(locked_raw);
    if (raw) return error_from(UniqueError(raw).get());
    if (unlocked && unlocked.get()[0] != nullptr) {
      const char* path = unlocked.get()[0];
      std::unique_ptr<SecretValue, ValueUnref> value(
          secret_service_get_secret_for_dbus_path_sync(service.get(), path, nullptr, &raw));
      if (raw) return error_from(UniqueError(raw).get());
      if (value) {
        // One item per dictation's session key: the oldest are not worth
        // keeping apart, so past a bound the kept paths start over.
        if (kept_paths_.size() >= kMaxKeptPaths) kept_paths_.clear();
        kept_paths_.insert_or_assign(key, KeptPath{path, daemon});
        return bytes_of(value.get());
      }
      // Removed between the search and the read: as if it had never been found.
      return not_found();
    }
    if (!locked || locked.get()[0] == nullptr) return not_found();

    // Only locked items match: libsecret's own lookup unlocks one (the
    // daemon may prompt) and reads it; its path is not kept.
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_password_lookupv_binary_sync(request->schema(), request->attributes(), nullptr, &raw));
    UniqueError error(raw);
    if (error) return error_from(error.get());
    if (!value) return not_found();
    return bytes_of(value.get());
  }

  Result<void, KeyringError> add(const ItemAttributes& item, std::string_view label,
                                 std::span<const std::uint8_t> secret) override {
    auto request = RequestSchema::of(item);
    if (!request) return request.take_error();
    std::lock_guard lock(mutex_);
    GError* raw = nullptr;
    UniqueObject<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    if (raw) return error_from(UniqueError(raw).get());

    auto existing = search(service.get(), *request);
    if (!existing) return existing.take_error();
    if (existing.value()) return KeyringError{kStatusDuplicateItem, "The item already exists in the keyring"};

    UniqueObject<SecretCollection> collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                               SECRET_COLLECTION_NONE, nullptr, &raw));
    if (raw) return error_from(UniqueError(raw).get());
    if (!collection) return KeyringError{kStatusNoSuchKeyring, "The keyring has no default collection"};

    const std::string label_text(label);
    auto value = secret_value(secret);
    // Created beside any item with the same attributes rather than in its
    // place: a secret that someone else stored meanwhile is never replaced.
    UniqueObject<SecretItem> created(secret_item_create_sync(collection.get(), request->schema(), request->attributes(),
                                                             label_text.c_str(), value.get(), SECRET_ITEM_CREATE_NONE,
                                                             nullptr, &raw));
    if (raw) return error_from(UniqueError(raw).get());
    if (!created) return dismissed();

    // Another writer may have added the same item between the search and
    // the creation. Every writer keeps the oldest item (ties by object path)
    // and removes its own when it is not that one.
    auto after = search_items(service.get(), *request);
    if (!after) return after.take_error();
    SecretItem* keeper = nullptr;
    for (GList* node = after->get(); node != nullptr; node = node->next) {
      auto* candidate = static_cast<SecretItem*>(node->data);
      if (keeper == nullptr || secret_item_get_created(candidate) < secret_item_get_created(keeper) ||
          (secret_item_get_created(candidate) == secret_item_get_created(keeper) &&
           std::strcmp(object_path(candidate), object_path(keeper)) < 0)) {
        keeper = candidate;
      }
    }
    if (keeper != nullptr && std::strcmp(object_path(keeper), object_path(created.get())) != 0) {
      secret_item_delete_sync(created.get(), nullptr, &raw);
      if (raw) return error_from(UniqueError(raw).get());
      return KeyringError{kStatusDuplicateItem, "The item already exists in the keyring"};
    }
    return {};
  }

  Result<void, KeyringError> store(const ItemAttributes& item, std::string_view label,
                                   std::span<const std::uint8_t> secret) override {
    auto request = RequestSchema::of(item);
    if (!request) return request.take_error();
    std::lock_guard lock(mutex_);
    const std::string label_text(label);
    auto value = secret_value(secret);
    GError* raw = nullptr;
    const gboolean stored =
        secret_password_storev_binary_sync(request->schema(), request->attributes(), SECRET_COLLECTION_DEFAULT,
                                           label_text.c_str(), value.get(), nullptr, &raw);
    if (raw) return error_from(UniqueError(raw).get());
    if (!stored) return dismissed();
    return {};
  }

  Result<void, KeyringError> remove(const ItemAttributes& item) override {
    auto request = RequestSchema::of(item);
    if (!request) return request.take_error();
    std::lock_guard lock(mutex_);
    kept_paths_.erase(item_key(item));
    GError* raw = nullptr;
    const gboolean removed = secret_password_clearv_sync(request->schema(), request->attributes(), nullptr, &raw);
    if (raw) return error_from(UniqueError(raw).get());
    if (!removed) return not_found();
    return {};
  }

 private:
  // Where an earlier lookup found the item of one attribute set, and on which
  // daemon.
  struct KeptPath {
    std::string path;
    std::string daemon;
  };

  static constexpr std::size_t kMaxKeptPaths = 64;

  static SecretBytes bytes_of(SecretValue* value) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    return SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes), length));
  }

  static Result<UniqueItemList, KeyringError> search_items(SecretService* service, const RequestSchema& request) {
    GError* raw = nullptr;
    UniqueItemList items(
        secret_service_search_sync(service, request.schema(), request.attributes(), SECRET_SEARCH_ALL, nullptr, &raw));
    if (raw) return error_from(UniqueError(raw).get());
    return items;
  }

  // Whether any item carries the request's attributes.
  static Result<bool, KeyringError> search(SecretService* service, const RequestSchema& request) {
    auto items = search_items(service, request);
    if (!items) return items.take_error();
    return items.value() != nullptr;
  }

  std::mutex mutex_;
  // By item_key; guarded by mutex_.
  std::map<std::string, KeptPath> kept_paths_;
};

}  // namespace

Keyring& secret_service() {
  static SecretServiceKeyring keyring;
  return keyring;
}

}  // namespace murla::platform::keyring
