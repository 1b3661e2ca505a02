#pragma once
// Taps asked for by command rather than heard from the keyboard: on a Wayland
// session no program hears the keys of another, so the desktop's shortcut
// runs `murla --toggle`, which reaches the running copy over the session bus.
// Each request is a tap of the trigger key at that moment (the trigger-key
// manager's `command_tap`), and what it emits goes the same way as the key
// monitor's emissions: to a delivery thread of its own, which this object
// starts and joins.

#include <memory>
#include <mutex>
#include <thread>

#include "keyboard/emission_channel.h"
#include "keyboard/key_monitor.h"
#include "keyboard/voice_trigger_manager.h"

namespace murla::keyboard {

class CommandTrigger {
 public:
  static constexpr std::string_view kStateTypeName = "murla::keyboard::CommandTrigger";

  CommandTrigger(std::shared_ptr<VoiceTriggerManager> manager, const macos::DeliveryLoop& deliver);
  ~CommandTrigger();
  CommandTrigger(const CommandTrigger&) = delete;
  CommandTrigger& operator=(const CommandTrigger&) = delete;

  // One tap at `t_ms` (the monotonic clock): its emission, if any, goes to
  // the delivery thread. False when it was dropped (after shutdown()).
  bool tap(std::uint64_t t_ms);

  // Closes the channel and joins the delivery thread once it has delivered
  // what was sent. Final.
  void shutdown();

 private:
  std::shared_ptr<VoiceTriggerManager> manager_;
  EmissionChannel channel_;
  std::mutex mutex_;
  std::thread delivery_;
};

}  // namespace murla::keyboard
