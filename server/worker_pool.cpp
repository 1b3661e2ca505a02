#include "server/worker_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace murla::server {

WorkerPool::WorkerPool(std::string name, std::size_t threads, std::size_t queue_limit, int niceness)
    : queue_limit_(std::max<std::size_t>(queue_limit, 1)), niceness_(niceness), pool_(std::move(name), threads) {}

bool WorkerPool::submit(std::function<void()> job) {
  // The count goes down when the job starts, or when a shut-down pool drops it.
  struct Waiting {
    std::shared_ptr<std::atomic<std::size_t>> counter;
    bool counted = true;
    explicit Waiting(std::shared_ptr<std::atomic<std::size_t>> c) : counter(std::move(c)) {}
    Waiting(Waiting&& other) noexcept
        : counter(std::move(other.counter)), counted(std::exchange(other.counted, false)) {}
    Waiting(const Waiting&) = delete;
    ~Waiting() { release(); }
    void release() {
      if (counted && counter) counter->fetch_sub(1);
      counted = false;
    }
  };
  auto waiting = std::make_shared<Waiting>(counter_);
  return pool_.submit([waiting, niceness = niceness_, job = std::move(job)]() mutable {
    waiting->release();
    // Each thread lowers its own priority once (Linux keeps it per thread).
    thread_local bool lowered = false;
    if (niceness > 0 && !lowered) {
      lowered = true;
      (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness);
    }
    job();
  });
}

std::optional<Places::Place> Places::take() {
  std::size_t now = taken_->load();
  do {
    if (now >= limit_) return std::nullopt;
  } while (!taken_->compare_exchange_weak(now, now + 1));
  return Place(taken_);
}

bool WorkerPool::try_post(std::function<void()> job) {
  std::size_t now = counter_->load();
  do {
    if (now >= queue_limit_) return false;
  } while (!counter_->compare_exchange_weak(now, now + 1));
  return submit(std::move(job));
}

bool WorkerPool::post(std::function<void()> job) {
  counter_->fetch_add(1);
  return submit(std::move(job));
}

bool Lane::add(Step step) {
  std::lock_guard lock(mutex_);
  steps_.push_back(std::move(step));
  if (running_) return true;
  running_ = true;
  if (!pool_.post([self = shared_from_this()] { self->run_next(); })) {
    steps_.pop_back();
    running_ = false;
    return false;
  }
  return true;
}

void Lane::cancel() {
  std::deque<Step> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(steps_);
  }
}

void Lane::run_next() {
  Step step;
  {
    std::lock_guard lock(mutex_);
    if (steps_.empty()) {
      running_ = false;
      return;
    }
    step = std::move(steps_.front());
    steps_.pop_front();
  }
  step([self = shared_from_this()] {
    std::lock_guard lock(self->mutex_);
    if (self->steps_.empty()) {
      self->running_ = false;
      return;
    }
    // The lane keeps its place in the pool while it has steps to run.
    if (!self->pool_.post([self] { self->run_next(); })) self->running_ = false;
  });
}

}  // namespace murla::server
