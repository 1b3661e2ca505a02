#pragma once
// The trigger delivery thread's work: each emission of the key monitor goes
// on to the web UI. Test taps reach the trigger-key setup page as
// "voice-trigger-test"; toggles go to the handler the application gives.

#include <cstdint>
#include <functional>

#include "keyboard/emission_channel.h"

namespace murla::platform {
class App;
}

namespace murla::keyboard {

struct DeliveryActions {
  std::function<void(std::uint8_t count)> test_tap;
  std::function<void()> toggle;
};

// Receives until the channel is closed and hands each emission to its action.
void run_delivery(EmissionChannel& channel, const DeliveryActions& actions);

// Emits "voice-trigger-test" {"count": n} to every window and logs
// "[voice-trigger-diag] test delivered count={n} emit_ok={true|false}".
void deliver_test_tap(platform::App& app, std::uint8_t count);

// Stands in for the toggle delivery (target capture, waiting overlay,
// pending slot, "ptt-toggle"), which is not built yet: it only says on the
// process log that the toggle went nowhere.
void drop_toggle_until_delivery_exists();

}  // namespace murla::keyboard
