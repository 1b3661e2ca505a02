/*
 * Turns raw input events into trigger-key edges and runs the threads that do so. ensure() starts a
 * monitor thread, which builds an event source, starts a delivery thread and then stays in
 * run_monitor; there each event passes through handle_event to map_event, the manager and the
 * channel. Two flags in the manager link the threads: monitor_started admits one starter at a
 * time, and monitor_running tells a waiting ensure() that a tap is up. mutex_ guards the thread
 * handle, the source pointer and the shutdown flag.
 */
#include "keyboard/key_monitor.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

#include "base/fatal.h"
#include "base/logging.h"

namespace murla::keyboard::macos {
namespace {

using namespace std::chrono_literals;
using policy::VoiceTriggerKey;
namespace type = platform::input_event_type;
namespace code = platform::input_key_code;

constexpr std::string_view kTarget = "murla::keyboard::macos";
constexpr auto kReinstallPause = 250ms;
constexpr int kStartChecks = 20;
constexpr auto kStartCheckPause = 25ms;

bool is_option(VoiceTriggerKey key) {
  return key == VoiceTriggerKey::OptionLeft || key == VoiceTriggerKey::OptionRight;
}

// The empty result doubles as the test for a modifier key: callers use it to choose between key
// events and flag changes.
std::optional<std::int64_t> function_key_code(VoiceTriggerKey key) {
  switch (key) {
    case VoiceTriggerKey::F13: return code::kF13;
    case VoiceTriggerKey::F14: return code::kF14;
    case VoiceTriggerKey::F15: return code::kF15;
    case VoiceTriggerKey::F16: return code::kF16;
    case VoiceTriggerKey::F17: return code::kF17;
    case VoiceTriggerKey::F18: return code::kF18;
    case VoiceTriggerKey::F19: return code::kF19;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<TriggerEdge> map_event(std::optional<VoiceTriggerKey> configured, std::uint32_t event_type,
                                     const platform::InputEvent& event) {
  // With no key configured nothing is reported, not even other input.
  if (!configured) return std::nullopt;
  const VoiceTriggerKey key = *configured;
  switch (event_type) {
    case type::kLeftMouseDown:
    case type::kRightMouseDown:
    case type::kOtherMouseDown:
    case type::kLeftMouseDragged:
    case type::kRightMouseDragged:
    case type::kOtherMouseDragged:
    case type::kScrollWheel: return TriggerEdge::OtherInput;
    case type::kKeyDown:
    case type::kKeyUp: {
      if (event.code < 0 || event.code >= code::kUnlisted) return TriggerEdge::OtherInput;
      const auto function_code = function_key_code(key);
      // Keys other than the trigger are still reported, as OtherInput, so the manager learns of
      // input that happens around a press. A configured modifier has no function code, so every
      // key down or up lands here.
      if (!function_code || event.code != *function_code) return TriggerEdge::OtherInput;
      return event_type == type::kKeyDown ? TriggerEdge::Press : TriggerEdge::Release;
    }
    case type::kFlagsChanged: {
      if (event.code < 0 || event.code >= code::kUnlisted) return TriggerEdge::OtherInput;
      if (function_key_code(key)) return TriggerEdge::OtherInput;
      std::uint64_t flag = 0;
      if (is_option(key)) {
        if (event.code != code::kOptionLeft && event.code != code::kOptionRight) return TriggerEdge::OtherInput;
        flag = platform::input_event_flag::kAlternate;
      } else {
        if (event.code != code::kControlRight) return TriggerEdge::OtherInput;
        flag = platform::input_event_flag::kControl;
      }
      // A modifier sends the same event type going down and coming up; the flag still being set is
      // what marks a press.
      return (event.flags & flag) != 0 ? TriggerEdge::Press : TriggerEdge::Release;
    }
    default: return std::nullopt;
  }
}

// The inverse of map_event for a press: it fills in the type, code and flag that map_event checks
// for when the same key is configured.
platform::InputEvent press_event(VoiceTriggerKey key) {
  platform::InputEvent event;
  if (const auto function_code = function_key_code(key)) {
    event.type = type::kKeyDown;
    event.code = *function_code;
    return event;
  }
  event.type = type::kFlagsChanged;
  if (is_option(key)) {
    event.code = key == VoiceTriggerKey::OptionLeft ? code::kOptionLeft : code::kOptionRight;
    event.flags = platform::input_event_flag::kAlternate;
  } else {
    event.code = code::kControlRight;
    event.flags = platform::input_event_flag::kControl;
  }
  return event;
}

std::string shortcut_trigger(VoiceTriggerKey key) {
  if (function_key_code(key)) return std::string(policy::key_id(key));
  return is_option(key) ? "ALT" : "CTRL";
}

void handle_event(VoiceTriggerManager& manager, const platform::InputEvent& event, EmissionChannel& channel) {
  // The manager's lock is taken twice, never both at once.
  const auto edge = map_event(manager.configured_key(), event.type, event);
  if (!edge) return;
  if (const auto emission = manager.handle(*edge, event.time_ms)) {
    // A closed channel means the delivery thread is gone; the emission is dropped.
    (void)channel.send(*emission);
  }
}

Status run_monitor(platform::KeyEventSource& source, VoiceTriggerManager& manager, EmissionChannel& channel) {
  // Each turn of the outer loop is the life of one tap; the inner loop drains its events until the
  // source reports something other than an event.
  for (;;) {
    if (auto installed = source.install(); !installed) return installed;
    manager.monitor_running = true;
    log::info(kTarget, "macOS voice trigger monitor ready");
    bool reinstall = false;
    for (;;) {
      platform::InputEvent event;
      const platform::TapWait wait = source.next(event);
      if (wait == platform::TapWait::Event) {
        handle_event(manager, event, channel);
        continue;
      }
      // Only Disabled asks for a new tap. Any other outcome ends the monitor as a success.
      reinstall = wait == platform::TapWait::Disabled;
      break;
    }
    source.remove();
    manager.monitor_running = false;
    if (!reinstall) return {};
    log::info(kTarget, "voice trigger tap lost; installing a new one in 250 ms");
    // A true answer from the pause ends the monitor instead of installing again.
    if (source.pause(kReinstallPause)) return {};
  }
}

KeyMonitor::KeyMonitor(std::shared_ptr<VoiceTriggerManager> manager, SourceFactory make_source, DeliveryLoop deliver)
    : manager_(std::move(manager)), make_source_(std::move(make_source)), deliver_(std::move(deliver)) {}

KeyMonitor::~KeyMonitor() { shutdown(); }

void KeyMonitor::ensure() {
  bool expected = false;
  // Of several simultaneous callers one wins the exchange and starts the thread; the others return
  // at once without waiting for the tap.
  if (!manager_->monitor_started.compare_exchange_strong(expected, true)) return;
  {
    // The lock is held across the join below without deadlock, because thread_body takes mutex_
    // for the last time before it clears monitor_started. The join is needed because assigning to
    // a joinable std::thread terminates the program.
    std::lock_guard lock(mutex_);
    if (shut_down_) {
      // The exchange above has already claimed the flag, so it is given back when no thread will
      // start.
      manager_->monitor_started = false;
      return;
    }
    // A thread from before has cleared `monitor_started` as its last step:
    // it has ended or is about to.
    if (thread_.joinable()) thread_.join();
    try {
      thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "voice-trigger");
        thread_body();
      });
    } catch (const std::system_error& error) {
      fatal(std::string("failed to start the voice trigger monitor thread: ") + error.what());
    }
  }
  for (int i = 0; i < kStartChecks; ++i) {
    if (manager_->monitor_running) return;
    std::this_thread::sleep_for(kStartCheckPause);
  }
}

void KeyMonitor::shutdown() {
  std::thread ending;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    // A null source means no tap is being run. A thread that has not yet published its source will
    // see shut_down_ under this same lock and skip the run.
    if (source_ != nullptr) source_->stop();
    ending = std::move(thread_);
  }
  // Joining happens outside the lock, because the ending thread needs mutex_ to clear source_.
  if (ending.joinable()) ending.join();
}

void KeyMonitor::thread_body() {
  std::unique_ptr<platform::KeyEventSource> source = make_source_();
  bool run = false;
  {
    std::lock_guard lock(mutex_);
    if (!shut_down_) {
      source_ = source.get();
      run = true;
    }
  }
  if (run) {
    EmissionChannel channel;
    std::thread delivery;
    try {
      delivery = std::thread([this, &channel] {
        pthread_setname_np(pthread_self(), "trigger-deliver");
        deliver_(channel);
      });
    } catch (const std::system_error& error) {
      fatal(std::string("failed to start the voice trigger delivery thread: ") + error.what());
    }
    if (auto outcome = run_monitor(*source, *manager_, channel); !outcome) {
      log::warn(kTarget, "macOS voice trigger monitor is unavailable: {}", outcome.error().text);
    }
    // Closing lets the delivery loop drain and return. The join must follow before this block
    // ends, as the delivery thread uses the channel on this stack.
    channel.close();
    delivery.join();
    std::lock_guard lock(mutex_);
    // Cleared under the lock before the source is destroyed, so shutdown() cannot call stop() on a
    // dead object.
    source_ = nullptr;
  }
  source.reset();
  manager_->monitor_running = false;
  // This must stay the last step: once it is false, ensure() may join this thread and start
  // another.
  manager_->monitor_started = false;
}

}  // namespace murla::keyboard::macos
