/*
 * Feeds requested taps to the trigger manager and passes any resulting emission through a channel
 * to a delivery thread started in the constructor.
 */
#include "keyboard/command_trigger.h"

#include <pthread.h>

#include <string>
#include <system_error>

#include "base/fatal.h"

namespace murla::keyboard {

CommandTrigger::CommandTrigger(std::shared_ptr<VoiceTriggerManager> manager, const macos::DeliveryLoop& deliver)
    : manager_(std::move(manager)) {
  try {
    delivery_ = std::thread([this, deliver] {
      pthread_setname_np(pthread_self(), "command-trigger");
      deliver(channel_);
    });
  } catch (const std::system_error& error) {
    fatal(std::string("failed to start the command trigger's delivery thread: ") + error.what());
  }
}

CommandTrigger::~CommandTrigger() { shutdown(); }

bool CommandTrigger::tap(std::uint64_t t_ms) {
  const auto emission = manager_->command_tap(t_ms);
  // A tap that emits nothing counts as accepted, even after shutdown.
  if (!emission) return true;
  return channel_.send(*emission);
}

void CommandTrigger::shutdown() {
  // The channel is closed before the join, since the delivery loop would otherwise keep waiting
  // for emissions. The lock lets repeated or concurrent calls join only once.
  channel_.close();
  std::lock_guard lock(mutex_);
  if (delivery_.joinable()) delivery_.join();
}

}  // namespace murla::keyboard
