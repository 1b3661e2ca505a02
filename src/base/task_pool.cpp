#include "base/task_pool.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

namespace murla {

TaskPool::TaskPool(std::string name, std::size_t threads) : name_(std::move(name)) {
  const std::size_t count = std::max<std::size_t>(threads, 1);
  workers_.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this, i] { work(i); });
  } catch (...) {
    // The workers that did start are joined before the error goes on.
    shutdown();
    throw;
  }
}

TaskPool::~TaskPool() { shutdown(); }

bool TaskPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
  return true;
}

void TaskPool::shutdown() {
  std::deque<std::function<void()>> discarded;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    discarded.swap(queue_);
  }
  ready_.notify_all();
  // Destroyed outside the lock: a task's captures may do work of their own
  // when they go (a command's reply object answers its page, for example).
  discarded.clear();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void TaskPool::work(std::size_t index) {
  const std::string thread_name = (name_ + "-" + std::to_string(index)).substr(0, 15);
  pthread_setname_np(pthread_self(), thread_name.c_str());
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace murla
