#include "keyboard/trigger_delivery.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/logging.h"
#include "diagnostics/diagnostic_log.h"
#include "platform/app.h"

namespace murla::keyboard {

void run_delivery(EmissionChannel& channel, const DeliveryActions& actions) {
  while (const auto emission = channel.receive()) {
    if (const auto* tap = std::get_if<TestTap>(&*emission)) {
      if (actions.test_tap) actions.test_tap(tap->count);
    } else if (actions.toggle) {
      actions.toggle();
    }
  }
}

void deliver_test_tap(platform::App& app, std::uint8_t count) {
  Json payload = Json::object();
  payload["count"] = count;
  // The event reaches the pages from the main thread; it counts as emitted
  // once it has been handed to it.
  const bool emitted = app.post_main_thread_task([&app, payload] { app.emit("voice-trigger-test", payload); }).ok();
  diagnostics::write_log_line(fmt::format("[voice-trigger-diag] test delivered count={} emit_ok={}", count, emitted));
}

void drop_toggle_until_delivery_exists() {
  log::warn("murla::keyboard", "voice trigger toggle dropped: toggles are not delivered to the voice runtime yet");
}

}  // namespace murla::keyboard
