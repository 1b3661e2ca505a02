#pragma once
// Where recognition work runs: pools of worker threads of their own, never
// the network threads. A recognition is admitted at its start, to a place of
// the pool it needs; a pool has a bounded number of places, so an overloaded
// server answers "busy" at once, before the user speaks, instead of letting
// every dictation fall behind. Work of an admitted recognition is never
// refused. A lane runs the steps of one streaming connection one after
// another.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/task_pool.h"

namespace murla::server {

// A bounded number of places; a place is given back when its holder goes.
class Places {
 public:
  class Place {
   public:
    explicit Place(std::shared_ptr<std::atomic<std::size_t>> taken) : taken_(std::move(taken)) {}
    Place(Place&& other) noexcept = default;
    Place& operator=(Place&& other) noexcept {
      release();
      taken_ = std::move(other.taken_);
      return *this;
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { release(); }

   private:
    void release() {
      if (taken_) taken_->fetch_sub(1);
      taken_.reset();
    }
    std::shared_ptr<std::atomic<std::size_t>> taken_;
  };

  // At least one place.
  explicit Places(std::size_t limit) : limit_(limit > 0 ? limit : 1) {}
  // A place, or none when all are taken.
  std::optional<Place> take();
  std::size_t limit() const { return limit_; }
  std::size_t taken() const { return taken_->load(); }

 private:
  std::size_t limit_;
  std::shared_ptr<std::atomic<std::size_t>> taken_ = std::make_shared<std::atomic<std::size_t>>(0);
};

class WorkerPool {
 public:
  // At least one thread; a queue limit of at least one job, for `try_post`.
  // With a `niceness` above 0 the pool's threads run at that lower priority,
  // so that work which keeps every core busy never delays the threads that
  // answer.
  WorkerPool(std::string name, std::size_t threads, std::size_t queue_limit, int niceness = 0);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job unless `queue_limit` jobs already wait to start; false
  // then (and after shutdown), and the job is destroyed without running.
  // For one-off work that holds no place.
  bool try_post(std::function<void()> job);
  // Queues the job whatever the queue holds: work of an admitted
  // recognition. False only after shutdown.
  bool post(std::function<void()> job);
  // Stops taking jobs, drops the waiting ones and joins the threads once the
  // running ones have returned; long jobs watch `stopping` and end early.
  // Idempotent; not from one of its own threads.
  void shutdown() {
    stopping_ = true;
    pool_.shutdown();
  }
  bool stopping() const { return stopping_.load(); }

  std::size_t threads() const { return pool_.thread_count(); }
  std::size_t queue_limit() const { return queue_limit_; }
  std::size_t waiting() const { return counter_->load(); }

 private:
  bool submit(std::function<void()> job);

  std::size_t queue_limit_;
  int niceness_;
  std::atomic<bool> stopping_{false};
  std::shared_ptr<std::atomic<std::size_t>> counter_ = std::make_shared<std::atomic<std::size_t>>(0);
  TaskPool pool_;
};

// Steps run one at a time in the order they were added. A step receives
// `next`, which it calls exactly once when it is done, on any thread: a step
// may hand its work to another pool and be done there. The lane keeps no
// results; each step hands over its own.
class Lane : public std::enable_shared_from_this<Lane> {
 public:
  using Next = std::function<void()>;
  using Step = std::function<void(Next next)>;

  explicit Lane(WorkerPool& pool) : pool_(pool) {}

  // Adds a step; while the lane is busy it waits its turn. The steps belong
  // to admitted recognitions, so the pool never refuses them: false only
  // once the pool has shut down.
  bool add(Step step);
  // Drops the steps that have not started; the running one completes.
  void cancel();

 private:
  void run_next();

  WorkerPool& pool_;
  std::mutex mutex_;
  std::deque<Step> steps_;
  bool running_ = false;
};

}  // namespace murla::server
