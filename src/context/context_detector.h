#pragma once
// The frontmost-application context detector: fresh captures, the cache of
// the last external (not Murla's own) application, the target rule, and the
// observer thread that refreshes the cache every 250 ms.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "context/app_context.h"
#include "platform/desktop_context.h"

namespace murla::context {

class ContextDetector {
 public:
  static constexpr std::string_view kStateTypeName = "murla::context::ContextDetector";
  static constexpr int kObserverIntervalMs = 250;

  // On the real desktop of this process (X11 and the accessibility bus).
  ContextDetector();
  explicit ContextDetector(std::shared_ptr<platform::DesktopContext> desktop);
  ~ContextDetector();
  ContextDetector(const ContextDetector&) = delete;
  ContextDetector& operator=(const ContextDetector&) = delete;

  // A fresh capture; never fails.
  AppContext capture(std::string reason) const;

  // Replaces the cache with the sanitised context when it is external;
  // otherwise leaves the cache as it is.
  void cache_external_context(AppContext context);
  std::optional<AppContext> get_cached() const;

  // The insertion target: while Murla itself is frontmost, the cached
  // external application (with the fresh capture's reason and time) when
  // there is one, else the fresh capture; otherwise the fresh capture, which
  // is also offered to the cache.
  AppContext capture_preserving_external_target(std::string reason);

  // Starts the observer thread once; later calls do nothing. The thread
  // captures at once and then every 250 ms until stop_observer.
  void start_observer();
  bool observer_started() const;
  // Ends and joins the observer thread (also done on destruction).
  void stop_observer();

 private:
  struct Inner {
    std::shared_ptr<platform::DesktopContext> desktop;
    std::atomic<bool> started{false};
    mutable std::mutex cache_mutex;
    std::optional<AppContext> cache;
    std::mutex stop_mutex;
    std::condition_variable stop_signal;
    bool stopping = false;
  };
  static void observe(const std::shared_ptr<Inner>& inner);

  std::shared_ptr<Inner> inner_;
  std::mutex thread_mutex_;
  std::thread observer_;
};

}  // namespace murla::context
