#pragma once
// The process-wide registry of shared state objects, one object per type.
// Each managed type names itself with `static constexpr std::string_view
// kStateTypeName`, the full name used in the registry's fatal messages.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "base/fatal.h"

namespace murla::platform {

class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  // Registers the one object of type T. Registering a type twice stops the
  // process.
  template <class T>
  void manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = objects_.try_emplace(std::type_index(typeid(T)), std::move(object));
    if (!inserted) {
      fatal("state for type '" + std::string(T::kStateTypeName) + "' is already being managed");
    }
  }

  // The registered object of type T; asking for a type that was never
  // registered stops the process.
  template <class T>
  std::shared_ptr<T> shared() const {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) fatal("state() called before manage() for " + std::string(T::kStateTypeName));
    return std::static_pointer_cast<T>(it->second);
  }

  template <class T>
  T& get() const {
    return *shared<T>();
  }

  template <class T>
  bool contains() const {
    std::lock_guard lock(mutex_);
    return objects_.count(std::type_index(typeid(T))) != 0;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace murla::platform
