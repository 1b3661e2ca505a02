#pragma once
// The hand-over point between the trigger pipeline and the web voice
// runtime: one slot for a pending toggle (a newer toggle replaces an older
// one) and whether the runtime has polled yet.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace murla::keyboard {

struct TogglePayload {
  std::string source;
  std::string reason;
  bool recording_active = false;
};

class TriggerDeliveryState {
 public:
  static constexpr std::string_view kStateTypeName = "murla::keyboard::TriggerDeliveryState";

  void put_pending(TogglePayload payload) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(payload);
  }
  std::optional<TogglePayload> take_pending() {
    std::lock_guard lock(mutex_);
    auto taken = std::move(pending_);
    pending_.reset();
    return taken;
  }
  bool has_pending() const {
    std::lock_guard lock(mutex_);
    return pending_.has_value();
  }

  std::atomic<bool> frontend_ready{false};

 private:
  mutable std::mutex mutex_;
  std::optional<TogglePayload> pending_;
};

}  // namespace murla::keyboard
