#pragma once
// Runs tasks on the GTK main loop for as long as it exists.

#include <glib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "base/result.h"

namespace murla::platform::gtk {

// Shared with every window and every reply in flight, so a worker thread that
// answers after the loop has ended finds the gate closed instead of a dead
// application.
class MainLoopGate {
 public:
  explicit MainLoopGate(std::thread::id main_thread) : main_thread_(main_thread) {}

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  Status post(std::function<void()> task) {
    if (!open_.load()) return make_error("the main thread's event loop is gone");
    if (on_main_thread()) {
      task();
      return {};
    }
    // Always queued: GLib would run the task right here on this thread
    // whenever the main loop does not hold the context.
    auto boxed = std::make_unique<std::function<void()>>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed.release(),
        [](gpointer data) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data)); });
    return {};
  }

  void close() { open_.store(false); }
  bool open() const { return open_.load(); }

 private:
  std::thread::id main_thread_;
  std::atomic<bool> open_{true};
};

}  // namespace murla::platform::gtk
