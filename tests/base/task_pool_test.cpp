// The worker pool: order of work, and what shutting down does to running and
// queued tasks.

#include <pthread.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/task_pool.h"

namespace murla {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

TEST(TaskPoolTest, OneWorkerRunsTasksInTheOrderTheyCame) {
  std::mutex mutex;
  std::vector<int> order;
  std::string thread_name;
  std::promise<void> done;
  {
    TaskPool pool("murla-order", 1);
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(pool.submit([&, i] {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }));
    }
    ASSERT_TRUE(pool.submit([&] {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      thread_name = name;
      done.set_value();
    }));
    done.get_future().wait();
  }
  EXPECT_THAT(order, ElementsAre(0, 1, 2, 3, 4));
  EXPECT_EQ(thread_name, "murla-order-0");
}

// Fulfils a promise when the task that holds it is destroyed.
struct DestroyedSignal {
  std::promise<void> destroyed;
  ~DestroyedSignal() { destroyed.set_value(); }
};

TEST(TaskPoolTest, ShutdownWaitsForTheRunningTaskAndDropsTheQueuedOnes) {
  TaskPool pool("murla-stop", 1);
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  bool running_finished = false;
  bool queued_ran = false;

  ASSERT_TRUE(pool.submit([&, released] {
    started.set_value();
    released.wait();
    running_finished = true;
  }));
  started.get_future().wait();

  auto signal = std::make_shared<DestroyedSignal>();
  auto queued_destroyed = signal->destroyed.get_future();
  ASSERT_TRUE(pool.submit([&queued_ran, signal = std::move(signal)] { queued_ran = true; }));

  std::thread stopper([&] { pool.shutdown(); });
  // Shutdown drops the queued task first, then waits for the running one.
  queued_destroyed.wait();
  release.set_value();
  stopper.join();

  EXPECT_TRUE(running_finished);
  EXPECT_FALSE(queued_ran);
  EXPECT_FALSE(pool.submit([&queued_ran] { queued_ran = true; }));
  pool.shutdown();  // a second shutdown does nothing
  EXPECT_FALSE(queued_ran);
}

TEST(TaskPoolTest, AtLeastOneWorker) {
  TaskPool pool("murla-min", 0);
  EXPECT_EQ(pool.thread_count(), 1u);
  std::promise<void> ran;
  ASSERT_TRUE(pool.submit([&] { ran.set_value(); }));
  ran.get_future().wait();
  EXPECT_THAT(pool.name(), StartsWith("murla-min"));
}

}  // namespace
}  // namespace murla
