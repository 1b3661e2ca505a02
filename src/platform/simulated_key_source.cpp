/*
 * Hands scripted key events and tap losses from a test thread to a consumer through one queue. The
 * consumer calls install and then next repeatedly, while the test pushes items and uses
 * wait_until_drained to learn when they have been handled. One condition variable serves every
 * waiter, so changes wake them all and each rechecks its own condition.
 */
#include "platform/simulated_key_source.h"

namespace murla::platform {

void SimulatedKeySource::push(std::uint32_t type, std::int64_t code, std::uint64_t flags, std::uint64_t time_ms) {
  std::lock_guard lock(mutex_);
  queue_.emplace_back(InputEvent{type, code, flags, time_ms});
  changed_.notify_all();
}

void SimulatedKeySource::disable_tap() {
  std::lock_guard lock(mutex_);
  queue_.emplace_back(Disable{});
  changed_.notify_all();
}

void SimulatedKeySource::fail_installs(int count, std::string reason) {
  std::lock_guard lock(mutex_);
  failing_installs_ = count;
  failure_reason_ = std::move(reason);
}

void SimulatedKeySource::wait_until_drained() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough, because the consumer may still be working on the last item;
  // waiting_ shows that it has come back for more.
  changed_.wait(lock, [this] { return stopped_ || (queue_.empty() && waiting_); });
}

int SimulatedKeySource::installs() const {
  std::lock_guard lock(mutex_);
  return installs_;
}

Status SimulatedKeySource::install() {
  std::lock_guard lock(mutex_);
  if (failing_installs_ > 0) {
    --failing_installs_;
    return make_error(failure_reason_);
  }
  ++installs_;
  return {};
}

TapWait SimulatedKeySource::next(InputEvent& event) {
  std::unique_lock lock(mutex_);
  waiting_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
  waiting_ = false;
  // Stopping wins over queued items, which are then never delivered. event is written only when
  // Event is returned.
  if (stopped_) return TapWait::Stopped;
  Item item = queue_.front();
  queue_.pop_front();
  if (std::holds_alternative<Disable>(item)) return TapWait::Disabled;
  event = std::get<InputEvent>(item);
  return TapWait::Event;
}

void SimulatedKeySource::remove() {}

bool SimulatedKeySource::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // Pushed items wake this wait too, but only stop ends it early, with true; otherwise it returns
  // false after the full duration.
  return changed_.wait_for(lock, duration, [this] { return stopped_; });
}

void SimulatedKeySource::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

}  // namespace murla::platform
