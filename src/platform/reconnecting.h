#pragma once
// A connection opened on first use and again after it broke, with failed
// attempts not repeated for a while, shared by every thread that uses it.
// A session that another thread still holds stays alive until it lets go.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/clock.h"

namespace murla::platform {

// Session: anything with `bool broken() const`.
template <class Session>
class Reconnecting {
 public:
  using Connect = std::function<std::shared_ptr<Session>()>;
  Reconnecting(std::int64_t retry_delay_ms, Connect connect)
      : retry_delay_ms_(retry_delay_ms), connect_(std::move(connect)) {}

  // The open session, or null while none can be opened.
  std::shared_ptr<Session> get() {
    std::lock_guard lock(mutex_);
    if (session_ && !session_->broken()) return session_;
    session_.reset();
    const std::int64_t now = monotonic_ms();
    if (now < next_attempt_ms_) return nullptr;
    next_attempt_ms_ = now + retry_delay_ms_;
    session_ = connect_();
    return session_;
  }

 private:
  const std::int64_t retry_delay_ms_;
  const Connect connect_;
  std::mutex mutex_;
  std::shared_ptr<Session> session_;
  std::int64_t next_attempt_ms_ = 0;
};

}  // namespace murla::platform
