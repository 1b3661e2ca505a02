#pragma once
// A fixed set of worker threads that run submitted tasks in the order they
// were submitted. The pool owns its threads: shutdown() (also run by the
// destructor) stops taking tasks, discards the ones that have not started and
// joins the workers once the running ones have returned.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace murla {

class TaskPool {
 public:
  // `name` prefixes the worker threads' names ("murla-net" gives
  // "murla-net-0", ...); names are cut to the 15 bytes the system keeps.
  // At least one worker is started.
  TaskPool(std::string name, std::size_t threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`; false once the pool has been shut down (the task is then
  // destroyed without running). Tasks must not throw.
  bool submit(std::function<void()> task);

  // Stops taking tasks, destroys the queued ones without running them, waits
  // for the running ones and joins every worker. Idempotent. Must not be
  // called from one of the pool's own workers.
  void shutdown();

  const std::string& name() const { return name_; }
  std::size_t thread_count() const { return workers_.size(); }

 private:
  void work(std::size_t index);

  std::string name_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace murla
