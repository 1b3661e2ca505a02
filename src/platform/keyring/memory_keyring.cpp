/*
 * Keeps the items in one vector, in the order they were added, with a single mutex over the items,
 * the failures and the counts. Each keyring operation takes the lock and passes through
 * begin_call, which counts it and may end it with a preset status; only then is the request turned
 * into an attribute map for find. begin_call and find take no lock themselves, so their caller
 * must hold it. The label given to add and store is ignored.
 */
#include "platform/keyring/memory_keyring.h"

#include <algorithm>

namespace murla::platform::keyring {

std::map<std::string, std::string> MemoryKeyring::attribute_map(const ItemAttributes& item) {
  std::map<std::string, std::string> attributes{{"service", item.service}, {"account", item.account}};
  // An extra named "service" or "account" replaces the fixed value, and of two extras with one
  // name the last wins.
  for (const Attribute& extra : item.extra) attributes[extra.name] = extra.value;
  return attributes;
}

std::optional<KeyringError> MemoryKeyring::begin_call(Operation operation) {
  // Counted before the failure check, so calls() includes the calls that were made to fail.
  ++calls_[operation];
  const auto failure = failures_.find(operation);
  if (failure == failures_.end()) return std::nullopt;
  return KeyringError{failure->second, "keyring failure set by the test"};
}

std::vector<MemoryKeyring::Item>::iterator MemoryKeyring::find(const std::map<std::string, std::string>& wanted) {
  return std::find_if(items_.begin(), items_.end(), [&](const Item& item) {
    return std::all_of(wanted.begin(), wanted.end(), [&](const auto& attribute) {
      const auto found = item.attributes.find(attribute.first);
      return found != item.attributes.end() && found->second == attribute.second;
    });
  });
}

Result<SecretBytes, KeyringError> MemoryKeyring::lookup(const ItemAttributes& item) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call(Operation::Lookup)) return *failure;
  const auto found = find(attribute_map(item));
  if (found == items_.end()) return KeyringError{kStatusItemNotFound, "No matching item"};
  return SecretBytes(found->secret.span());
}

Result<void, KeyringError> MemoryKeyring::add(const ItemAttributes& item, std::string_view,
                                              std::span<const std::uint8_t> secret) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call(Operation::Add)) return *failure;
  auto attributes = attribute_map(item);
  // An item with these attributes and more counts as a duplicate; one that lacks any of them does
  // not.
  if (find(attributes) != items_.end()) return KeyringError{kStatusDuplicateItem, "The item already exists"};
  items_.push_back(Item{std::move(attributes), SecretBytes(secret)});
  return {};
}

Result<void, KeyringError> MemoryKeyring::store(const ItemAttributes& item, std::string_view,
                                                std::span<const std::uint8_t> secret) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call(Operation::Store)) return *failure;
  auto attributes = attribute_map(item);
  const auto found = find(attributes);
  if (found != items_.end()) {
    // Only the secret changes: the first match keeps its own attributes, including any the request
    // did not name.
    found->secret = SecretBytes(secret);
  } else {
    items_.push_back(Item{std::move(attributes), SecretBytes(secret)});
  }
  return {};
}

Result<void, KeyringError> MemoryKeyring::remove(const ItemAttributes& item) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call(Operation::Remove)) return *failure;
  const auto wanted = attribute_map(item);
  const auto before = items_.size();
  // Removes every match, not just the first; erasing invalidates the iterator, so each round
  // searches from the start again.
  for (auto found = find(wanted); found != items_.end(); found = find(wanted)) items_.erase(found);
  if (items_.size() == before) return KeyringError{kStatusItemNotFound, "No matching item"};
  return {};
}

void MemoryKeyring::fail(Operation operation, std::optional<int> status) {
  std::lock_guard lock(mutex_);
  if (status) {
    failures_[operation] = *status;
  } else {
    failures_.erase(operation);
  }
}

std::size_t MemoryKeyring::item_count() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

int MemoryKeyring::calls(Operation operation) const {
  std::lock_guard lock(mutex_);
  const auto found = calls_.find(operation);
  return found == calls_.end() ? 0 : found->second;
}

}  // namespace murla::platform::keyring
