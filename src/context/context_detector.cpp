/*
 * Remembers the last external application, so that an insertion still has a target while Murla's
 * own window is in front. The observer thread and the target capture fill the same cache, both
 * through sanitize_external_context, so a cached copy carries no executable path or window title.
 * cache_mutex covers only the copy or move of the cache, never the desktop query. A stop is final:
 * nothing resets started or stopping, so no later start keeps an observer running.
 */
#include "context/context_detector.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

#include "base/fatal.h"
#include "base/logging.h"
#include "context/capture.h"
#include "platform/system_desktop.h"

namespace murla::context {
namespace {

constexpr std::string_view kTarget = "murla::context";

}  // namespace

ContextDetector::ContextDetector() : ContextDetector(platform::system_desktop_context()) {}

ContextDetector::ContextDetector(std::shared_ptr<platform::DesktopContext> desktop)
    : inner_(std::make_shared<Inner>()) {
  inner_->desktop = std::move(desktop);
}

ContextDetector::~ContextDetector() { stop_observer(); }

AppContext ContextDetector::capture(std::string reason) const {
  return capture_context(*inner_->desktop, std::move(reason));
}

void ContextDetector::cache_external_context(AppContext context) {
  auto sanitized = sanitize_external_context(std::move(context));
  if (!sanitized) return;
  std::lock_guard lock(inner_->cache_mutex);
  inner_->cache = std::move(*sanitized);
}

std::optional<AppContext> ContextDetector::get_cached() const {
  std::lock_guard lock(inner_->cache_mutex);
  return inner_->cache;
}

AppContext ContextDetector::capture_preserving_external_target(std::string reason) {
  AppContext fresh = capture(std::move(reason));
  // An empty id differs from the own id, so a capture that learned nothing is returned as it is,
  // and the cache keeps its earlier application.
  if (fresh.application_id == kOwnApplicationId) {
    std::lock_guard lock(inner_->cache_mutex);
    if (inner_->cache && is_external(*inner_->cache)) {
      AppContext target = *inner_->cache;
      target.reason = fresh.reason;
      target.timestamp = fresh.timestamp;
      return target;
    }
    return fresh;
  }
  cache_external_context(fresh);
  return fresh;
}

void ContextDetector::start_observer() {
  if (inner_->started.exchange(true)) return;
  std::lock_guard lock(thread_mutex_);
  try {
    // The thread shares ownership of Inner and never touches the detector object itself.
    observer_ = std::thread([inner = inner_] { observe(inner); });
  } catch (const std::system_error& error) {
    fatal(std::string("failed to start the application context observer: ") + error.what());
  }
  log::info(kTarget, "macOS application context observer ready");
}

bool ContextDetector::observer_started() const { return inner_->started.load(); }

void ContextDetector::stop_observer() {
  {
    // Set under the mutex the observer waits with, so the wake-up cannot fall between its test of
    // stopping and its sleep.
    std::lock_guard lock(inner_->stop_mutex);
    inner_->stopping = true;
  }
  inner_->stop_signal.notify_all();
  std::lock_guard lock(thread_mutex_);
  if (observer_.joinable()) observer_.join();
}

void ContextDetector::observe(const std::shared_ptr<Inner>& inner) {
  // Named, so that a profile or the idle benchmark tells it from the others.
  pthread_setname_np(pthread_self(), "app-context");
  for (;;) {
    if (auto sanitized = sanitize_external_context(capture_context(*inner->desktop, "observer"))) {
      std::lock_guard lock(inner->cache_mutex);
      inner->cache = std::move(*sanitized);
    }
    std::unique_lock lock(inner->stop_mutex);
    // The predicate is tested before sleeping, so a stop requested during the capture ends the
    // loop without waiting out the interval.
    if (inner->stop_signal.wait_for(lock, std::chrono::milliseconds(kObserverIntervalMs),
                                    [&] { return inner->stopping; })) {
      return;
    }
  }
}

}  // namespace murla::context
