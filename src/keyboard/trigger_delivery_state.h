#pragma once
// The hand-over point between the trigger pipeline and the web voice
// runtime: one slot for a pending toggle (a newer toggle replaces an older
// one) and whether the runtime has polled yet; and the process-wide flag
// that says whether a recording is running.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace murla::keyboard {

// True while the voice runtime records; read when a toggle is made, so the
// delivery knows whether the toggle is about to stop a recording.
inline std::atomic<bool> RECORDING_ACTIVE{false};

inline constexpr std::string_view kSingleKeySource = "macos_single_key";

struct TogglePayload {
  std::string source;
  std::string reason;
  bool recording_active = false;

  // "reason" "toggle_request", "recordingActive" from RECORDING_ACTIVE.
  static TogglePayload make(std::string source) {
    return TogglePayload{std::move(source), "toggle_request", RECORDING_ACTIVE.load()};
  }
  // {"source", "reason", "recordingActive"} in that order.
  Json to_json() const {
    Json payload = Json::object();
    payload["source"] = source;
    payload["reason"] = reason;
    payload["recordingActive"] = recording_active;
    return payload;
  }
  friend bool operator==(const TogglePayload&, const TogglePayload&) = default;
};

class TriggerDeliveryState {
 public:
  static constexpr std::string_view kStateTypeName = "murla::keyboard::TriggerDeliveryState";

  // Replaces whatever waits in the slot; true while the runtime has not
  // polled yet (the toggle is then only queued, not announced).
  bool queue(TogglePayload payload) {
    {
      std::lock_guard lock(mutex_);
      pending_ = std::move(payload);
      if (idle_listener_) idle_listener_(false);
    }
    return !frontend_ready_.load();
  }
  // The runtime's poll: from now on toggles are announced too. Takes the
  // waiting toggle, leaving the slot empty.
  std::optional<TogglePayload> mark_frontend_ready() {
    frontend_ready_.store(true);
    std::lock_guard lock(mutex_);
    auto taken = std::move(pending_);
    pending_.reset();
    if (idle_listener_) idle_listener_(true);
    return taken;
  }
  bool frontend_ready() const { return frontend_ready_.load(); }

  // `listener` learns whether a poll would find nothing to take and change
  // nothing (the runtime has polled before and the slot is empty): at once,
  // and after every change of the slot, under the slot's lock, so that what
  // it was told last is what the slot holds. A page may then answer its poll
  // itself.
  void on_idle_change(std::function<void(bool idle)> listener) {
    std::lock_guard lock(mutex_);
    idle_listener_ = std::move(listener);
    if (idle_listener_) idle_listener_(frontend_ready_.load() && !pending_);
  }

 private:
  std::atomic<bool> frontend_ready_{false};
  std::mutex mutex_;
  std::optional<TogglePayload> pending_;
  std::function<void(bool idle)> idle_listener_;
};

}  // namespace murla::keyboard
