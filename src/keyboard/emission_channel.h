#pragma once
// The unbounded channel from the key monitor to the trigger delivery thread:
// the monitor sends without ever waiting; the delivery thread receives until
// the channel is closed and empty.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "keyboard/voice_trigger_manager.h"

namespace murla::keyboard {

class EmissionChannel {
 public:
  // False once the channel is closed (the emission is dropped).
  bool send(RuntimeEmission emission) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(emission);
    ready_.notify_one();
    return true;
  }

  // The next emission; nullopt once the channel is closed and drained.
  std::optional<RuntimeEmission> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    RuntimeEmission emission = queue_.front();
    queue_.pop_front();
    return emission;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<RuntimeEmission> queue_;
  bool closed_ = false;
};

}  // namespace murla::keyboard
