#pragma once
// The frontmost-application context cache: the last captured context of an
// application other than this one, and whether the observer thread runs.

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/json.h"

namespace murla::context {

class ContextDetector {
 public:
  static constexpr std::string_view kStateTypeName = "murla::context::ContextDetector";

  std::optional<Json> cached_context() const {
    std::lock_guard lock(mutex_);
    return cached_;
  }
  bool observer_started() const { return started_.load(); }

 private:
  std::atomic<bool> started_{false};
  mutable std::mutex mutex_;
  std::optional<Json> cached_;  // an AppContext record
};

}  // namespace murla::context
