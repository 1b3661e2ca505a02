#pragma once
// A key-event source fed by tests: events as (type, code, flags, time)
// tuples, tap losses, and taps that cannot be created.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <variant>

#include "platform/key_event_source.h"

namespace murla::platform {

class SimulatedKeySource final : public KeyEventSource {
 public:
  // Queues an event for the installed tap.
  void push(std::uint32_t type, std::int64_t code, std::uint64_t flags, std::uint64_t time_ms);
  // Queues the loss of the tap, after the events queued before it.
  void disable_tap();
  // The next `count` installs fail with `reason`.
  void fail_installs(int count, std::string reason = "the simulated tap cannot be created");

  // Blocks until every queued item has been taken by the monitor and it is
  // waiting again (or stopped), so a test can then read the outcome.
  void wait_until_drained();
  int installs() const;

  Status install() override;
  TapWait next(InputEvent& event) override;
  void remove() override;
  bool pause(std::chrono::milliseconds duration) override;
  void stop() override;

 private:
  struct Disable {};
  using Item = std::variant<InputEvent, Disable>;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  bool stopped_ = false;
  bool waiting_ = false;
  int failing_installs_ = 0;
  std::string failure_reason_;
  int installs_ = 0;
};

}  // namespace murla::platform
