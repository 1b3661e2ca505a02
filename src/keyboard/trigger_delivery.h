#pragma once
// The trigger delivery thread's work: each emission of the key monitor goes
// on to the web UI. Test taps reach the trigger-key setup page as
// "voice-trigger-test"; toggles go to the voice runtime.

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

// A toggle: starts the early capture when it starts a dictation (drops it
// when it stops one) where the application manages one, captures the target application, shows the overlay (in its
// waiting state unless a recording runs), puts the payload into the pending
// slot and, once the runtime has polled, announces it as "ptt-toggle". Logs
// "[voice-trigger-diag] toggle delivered recording_active={} queued={} emit_ok={}".
// The context detector, the window state and the delivery state must be
// registered (start-up guarantees them).
void deliver_toggle(platform::App& app);

// Both kinds of emission delivered to the application's pages.
DeliveryActions app_delivery(platform::App& app);

}  // namespace murla::keyboard
