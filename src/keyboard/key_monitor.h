#pragma once
// The key monitor: a thread of its own that watches every keyboard and
// pointer event of the desktop through a listen-only event source, turns the
// events into edges of the configured trigger key, hands them to the
// trigger-key manager and sends its emissions (test taps, toggles) to the
// trigger delivery thread, which it starts and which lives as long as it.
//
// A tap that stops working (the X connection was lost) is installed afresh
// after 250 ms. A tap that cannot be created ends the thread with the warning
// "macOS voice trigger monitor is unavailable"; the next ensure() tries again.
// The names keep the trigger-key module's own (murla::keyboard::macos),
// which the web UI and stored data know.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"
#include "keyboard/emission_channel.h"
#include "keyboard/policy.h"
#include "keyboard/voice_trigger_manager.h"
#include "platform/key_event_source.h"

namespace murla::keyboard::macos {

// The edge one event means for the configured key, or none.
std::optional<TriggerEdge> map_event(std::optional<policy::VoiceTriggerKey> configured, std::uint32_t type,
                                     const platform::InputEvent& event);

// The event a press of the key makes: a key down of its code, or for the
// modifier keys the modifier change that sets their flag.
platform::InputEvent press_event(policy::VoiceTriggerKey key);
// The key as a desktop shortcut's trigger ("F13", "ALT", "CTRL").
std::string shortcut_trigger(policy::VoiceTriggerKey key);

// The tap callback's work for one event: map it, hand the edge to the
// manager, send what it emits. No allocation, no input or output.
void handle_event(VoiceTriggerManager& manager, const platform::InputEvent& event, EmissionChannel& channel);

// The body of the monitor thread without the delivery thread: installs taps
// and handles their events until the source is stopped (success) or a tap
// cannot be created (the reason). Keeps `monitor_running` up to date.
Status run_monitor(platform::KeyEventSource& source, VoiceTriggerManager& manager, EmissionChannel& channel);

// Runs on the delivery thread: receives until the channel is closed.
using DeliveryLoop = std::function<void(EmissionChannel& channel)>;
using SourceFactory = std::function<std::unique_ptr<platform::KeyEventSource>()>;

class KeyMonitor {
 public:
  static constexpr std::string_view kStateTypeName = "murla::keyboard::macos::KeyMonitor";

  KeyMonitor(std::shared_ptr<VoiceTriggerManager> manager, SourceFactory make_source, DeliveryLoop deliver);
  ~KeyMonitor();
  KeyMonitor(const KeyMonitor&) = delete;
  KeyMonitor& operator=(const KeyMonitor&) = delete;

  // ensure_monitor: starts the monitor thread unless one runs, then waits up
  // to 500 ms (20 checks 25 ms apart) for its tap to come up. The outcome is
  // the manager's `monitor_running`. Does nothing after shutdown().
  void ensure();

  // Stops the tap and joins the monitor thread (and with it the delivery
  // thread). Final.
  void shutdown();

 private:
  void thread_body();

  std::shared_ptr<VoiceTriggerManager> manager_;
  SourceFactory make_source_;
  DeliveryLoop deliver_;

  std::mutex mutex_;
  std::thread thread_;
  platform::KeyEventSource* source_ = nullptr;  // the running thread's, while it runs
  bool shut_down_ = false;
};

}  // namespace murla::keyboard::macos
