#pragma once
// Where recognition work runs: pools of worker threads of their own, never
// the network threads. A pool takes new work only while fewer than its queue
// limit of jobs wait, so an overloaded server answers "busy" at once instead
// of letting every dictation fall behind. A lane runs the steps of one
// streaming connection one after another: it asks the pool for a place only
// when it starts from idle, and keeps its place while it has steps to run.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/task_pool.h"

namespace murla::server {

class WorkerPool {
 public:
  // At least one thread; a queue limit of at least one job. With a `niceness`
  // above 0 the pool's threads run at that lower priority, so that work
  // which keeps every core busy never delays the threads that answer.
  WorkerPool(std::string name, std::size_t threads, std::size_t queue_limit, int niceness = 0);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job unless `queue_limit` jobs already wait to start; false
  // then (and after shutdown), and the job is destroyed without running.
  bool try_post(std::function<void()> job);
  // Queues the job whatever the queue holds: the continuation of work that
  // was admitted before. False only after shutdown.
  bool post(std::function<void()> job);
  // Stops taking jobs, drops the waiting ones and joins the threads once the
  // running ones have returned. Idempotent; not from one of its own threads.
  void shutdown() { pool_.shutdown(); }

  std::size_t threads() const { return pool_.thread_count(); }
  std::size_t queue_limit() const { return queue_limit_; }
  std::size_t waiting() const { return counter_->load(); }

 private:
  bool submit(std::function<void()> job);

  std::size_t queue_limit_;
  int niceness_;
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

  // Adds a step. While the lane is busy the step waits its turn; an idle
  // lane asks the pool for a place, and when the pool is full the step is
  // refused (false) and the lane stays idle.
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
