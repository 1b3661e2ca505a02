#include "keyboard/trigger_delivery.h"

#include <fmt/format.h>

#include <mutex>

#include "base/json.h"
#include "context/context_detector.h"
#include "diagnostics/diagnostic_log.h"
#include "early_capture/early_capture.h"
#include "keyboard/trigger_delivery_state.h"
#include "platform/app.h"
#include "window/window_state.h"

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

void deliver_toggle(platform::App& app) {
  // Toggles come on two delivery threads, the key monitor's and the command
  // trigger's: one is delivered at a time.
  static std::mutex one_at_a_time;
  const std::lock_guard lock(one_at_a_time);
  const TogglePayload payload = TogglePayload::make(std::string(kSingleKeySource));
  const bool recording = payload.recording_active;
  // A toggle that starts a dictation opens the microphone here and now; the
  // page takes that audio once its own capture runs (or drops it).
  if (app.states().contains<early_capture::EarlyCapture>()) {
    auto& early = app.states().get<early_capture::EarlyCapture>();
    if (!recording) {
      if (early.begin()) diagnostics::write_log_line("[early-capture-diag] recording from the tap");
    } else {
      early.drop();
    }
  }
  // The frontmost external application becomes the insertion target before
  // the overlay can come to the front.
  (void)app.states().get<context::ContextDetector>().capture_preserving_external_target("voice_trigger");
  const bool queued = app.states().get<TriggerDeliveryState>().queue(payload);
  auto& windows = app.states().get<window::WindowState>();
  const Json waiting = Json{{"state", "waiting"}, {"layout", "base"}};
  if (!recording) windows.update_overlay_state(app, waiting);
  bool emitted = true;
  if (!windows.reveal_prewarmed_overlay(app)) {
    const Status posted = app.post_main_thread_task([&app, recording, waiting] {
      auto& state = app.states().get<window::WindowState>();
      if (!recording) state.update_overlay_state(app, waiting);
      state.show_overlay(app);
    });
    emitted = posted.ok();
  }
  if (emitted && !queued) app.emit("ptt-toggle", payload.to_json());
  diagnostics::write_log_line(fmt::format(
      "[voice-trigger-diag] toggle delivered recording_active={} queued={} emit_ok={}", recording, queued, emitted));
}

DeliveryActions app_delivery(platform::App& app) {
  return {[&app](std::uint8_t count) { deliver_test_tap(app, count); }, [&app] { deliver_toggle(app); }};
}

}  // namespace murla::keyboard
