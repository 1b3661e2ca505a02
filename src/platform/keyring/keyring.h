#pragma once
// The desktop keyring: secrets stored outside the database, each item found
// by its attributes ("service", "account" and any further ones such as an
// access group). The product always uses the Secret Service backend
// (secret_service()); the in-memory backend exists for unit tests only.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret_bytes.h"

namespace murla::platform::keyring {

// Status numbers of keyring failures. They follow the numbering of the
// keychain status codes that the application's error texts carry
// ("journal_keychain_read:-25300"), so a text means the same whichever
// keyring produced it.
inline constexpr int kStatusUserCanceled = -128;             // a keyring prompt was dismissed
inline constexpr int kStatusParam = -50;                     // a request the keyring cannot express
inline constexpr int kStatusInternal = -2070;                // any other keyring failure
inline constexpr int kStatusNotAvailable = -25291;           // no keyring service is reachable
inline constexpr int kStatusAuthFailed = -25293;             // the keyring refused access
inline constexpr int kStatusNoSuchKeyring = -25294;          // the default collection does not exist
inline constexpr int kStatusDuplicateItem = -25299;          // an item with these attributes exists
inline constexpr int kStatusItemNotFound = -25300;           // no item has these attributes
inline constexpr int kStatusInteractionNotAllowed = -25308;  // the collection is locked

struct KeyringError {
  int status = kStatusInternal;
  // The keyring's own description of the failure.
  std::string message;

  bool not_found() const { return status == kStatusItemNotFound; }
};

struct Attribute {
  std::string name;
  std::string value;
};

// The attributes that identify one item.
struct ItemAttributes {
  std::string service;
  std::string account;
  std::vector<Attribute> extra;
};

class Keyring {
 public:
  virtual ~Keyring() = default;

  // The secret of the item with these attributes; kStatusItemNotFound when
  // there is none.
  virtual Result<SecretBytes, KeyringError> lookup(const ItemAttributes& item) = 0;
  // Creates the item only when no item with these attributes exists yet;
  // otherwise fails with kStatusDuplicateItem and the existing item is left
  // as it is. Two callers racing to add the same item end with one item: the
  // loser's is removed again and it sees kStatusDuplicateItem.
  virtual Result<void, KeyringError> add(const ItemAttributes& item, std::string_view label,
                                         std::span<const std::uint8_t> secret) = 0;
  // Creates the item, or replaces the secret of the existing one.
  virtual Result<void, KeyringError> store(const ItemAttributes& item, std::string_view label,
                                           std::span<const std::uint8_t> secret) = 0;
  // Deletes every item with these attributes; kStatusItemNotFound when there
  // was none.
  virtual Result<void, KeyringError> remove(const ItemAttributes& item) = 0;
};

// The session's Secret Service (its default collection) through libsecret,
// one for the whole process. Items are stored and looked up by their
// attributes alone, with no schema name to match, so items written by other
// tools with the same attributes are found and the other way round.
Keyring& secret_service();

}  // namespace murla::platform::keyring
