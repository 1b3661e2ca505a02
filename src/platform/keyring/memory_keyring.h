#pragma once
// An in-memory keyring for unit tests, with the lookup rules of the Secret
// Service (an item matches when it carries every attribute asked for) and
// failures that a test can switch on per operation.

#include <map>
#include <mutex>
#include <optional>

#include "platform/keyring/keyring.h"

namespace murla::platform::keyring {

class MemoryKeyring final : public Keyring {
 public:
  enum class Operation { Lookup, Add, Store, Remove };

  Result<SecretBytes, KeyringError> lookup(const ItemAttributes& item) override;
  Result<void, KeyringError> add(const ItemAttributes& item, std::string_view label,
                                 std::span<const std::uint8_t> secret) override;
  Result<void, KeyringError> store(const ItemAttributes& item, std::string_view label,
                                   std::span<const std::uint8_t> secret) override;
  Result<void, KeyringError> remove(const ItemAttributes& item) override;

  // From now on `operation` fails with `status`; nullopt makes it work again.
  void fail(Operation operation, std::optional<int> status);
  // How many items are stored, and how many times `operation` was called.
  std::size_t item_count() const;
  int calls(Operation operation) const;

 private:
  struct Item {
    std::map<std::string, std::string> attributes;
    SecretBytes secret;
  };

  static std::map<std::string, std::string> attribute_map(const ItemAttributes& item);
  std::optional<KeyringError> begin_call(Operation operation);
  std::vector<Item>::iterator find(const std::map<std::string, std::string>& wanted);

  mutable std::mutex mutex_;
  std::vector<Item> items_;
  std::map<Operation, int> failures_;
  std::map<Operation, int> calls_;
};

}  // namespace murla::platform::keyring
