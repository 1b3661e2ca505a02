/*
 * Connects the voice runtime's phase to the desktop: a fixed table turns a state name into a
 * recording flag, a tray menu and a badge. The flag is shared with the keyboard code through
 * keyboard::RECORDING_ACTIVE, which both set_voice_runtime_state and set_recording_active write.
 * The other operations hand over pending triggers and early audio from states in the application's
 * registry. Waking and starting to record also return the focus to the cached target application.
 */
#include "commands/runtime.h"

#include <array>
#include <cstring>

#include "base/base64.h"

#include "base/logging.h"
#include "context/context_detector.h"
#include "early_capture/early_capture.h"
#include "inject/inject.h"
#include "keyboard/trigger_delivery_state.h"
#include "platform/app.h"
#include "window/window_state.h"

namespace murla::commands::runtime {
namespace {

constexpr std::string_view kTarget = "murla::commands::runtime";
constexpr std::string_view kHeadInvalid = "early_capture_head_invalid";
constexpr std::string_view kTakePendingVoiceTrigger = "take_pending_voice_trigger";

// A paused meeting does not count as recording but keeps its meeting items, so it can still be
// opened or stopped from the tray.
constexpr std::array<RuntimeState, 4> kRuntimeStates{{
    {"idle", false, false, ""},
    {"input-recording", true, false, "录音中"},
    {"meeting-recording", true, true, "录音中"},
    {"meeting-paused", false, true, "已暂停"},
}};

// Gives the focus back to the cached external target, if any.
void restore_cached_target(platform::App& app, murla::context::ContextDetector& detector, std::string_view warning) {
  // Without a usable process id, or when the cached target is this application itself, there is
  // nothing to restore. A failed restore is only logged, so the calling command still answers
  // normally.
  const auto cached = detector.get_cached();
  if (!cached || cached->process_id == 0 || cached->application_id == murla::context::kOwnApplicationId) return;
  auto& desktop = app.states().get<inject::TextInserter>().desktop();
  if (auto restored = inject::macos::restore_target(cached, app, desktop); !restored) {
    log::warn(kTarget, "{}{}", warning, restored.error().text);
  }
}

}  // namespace

std::optional<RuntimeState> find_runtime_state(std::string_view name) {
  for (const RuntimeState& state : kRuntimeStates) {
    if (state.name == name) return state;
  }
  return std::nullopt;
}

// The meeting entries go between the first entry and the separator: "idle" gives three entries,
// "meeting-paused" gives five.
std::vector<platform::TrayMenuItem> tray_menu_for(const RuntimeState& state) {
  std::vector<platform::TrayMenuItem> menu{{"show", "显示主窗口"}};
  if (state.meeting_items) {
    menu.push_back({"open-meeting", "打开会议窗口"});
    menu.push_back({"stop-meeting", "结束会议"});
  }
  menu.push_back(platform::TrayMenuItem::separator());
  menu.push_back({"quit", "退出 Murla"});
  return menu;
}

Status set_voice_runtime_state(platform::App& app, std::string_view name) {
  const auto state = find_runtime_state(name);
  // An unknown name is refused before the flag or the tray changes.
  if (!state) return make_error("invalid_voice_runtime_state");
  keyboard::RECORDING_ACTIVE.store(state->recording_active);
  // The runtime reports every change of its phase; most of them change
  // nothing the tray shows (recording or idle both show the plain menu), and
  // a new menu is built and exported again, so an equal one is left alone.
  if (auto tray = app.tray("main-tray")) {
    auto menu = tray_menu_for(*state);
    if (tray->menu() != menu) {
      if (auto replaced = tray->set_menu(std::move(menu)); !replaced) return replaced.take_error();
    }
  }
  // The badge is the tray's label where the tray shows one.
  const std::string badge(state->badge);
  (void)app.post_main_thread_task([&app, badge] {
    // The badge is captured by value because the task may run after this function has returned;
    // app is captured by reference and must outlive the task.
    if (!app.on_main_thread()) return;
    if (auto tray = app.tray("main-tray"); tray && tray->label() != badge) (void)tray->set_label(badge);
  });
  return {};
}

void answer_idle_trigger_polls_in_page(platform::App& app) {
  if (!app.states().contains<keyboard::TriggerDeliveryState>()) return;
  // The callback keeps a reference to app, so app must live as long as the callback can be called.
  app.states().get<keyboard::TriggerDeliveryState>().on_idle_change(
      [&app](bool idle) { app.set_null_answer(kTakePendingVoiceTrigger, idle); });
}

}  // namespace murla::commands::runtime

namespace murla::commands::runtime::ops {

bridge::CommandOutcome take_pending_voice_trigger(bridge::CommandCall& call) {
  const auto taken = call.state<keyboard::TriggerDeliveryState>().mark_frontend_ready();
  return taken ? taken->to_json() : Json(nullptr);
}

bridge::CommandOutcome take_early_capture(bridge::CommandCall& call) {
  auto& early = call.state<early_capture::EarlyCapture>();
  const auto bytes = decode_base64_strict(call.text("headPcmBase64"));
  // Samples are 16 bits wide, so 6 bytes make 3 samples while 5 bytes are refused. A bad head also
  // drops the capture, since without it the recorded audio cannot be joined to the page's.
  if (!bytes || bytes->size() % 2 != 0) {
    early.drop();
    return make_error(std::string(kHeadInvalid));
  }
  std::vector<std::int16_t> head(bytes->size() / 2);
  std::memcpy(head.data(), bytes->data(), bytes->size());
  auto taken = early.take(head);
  if (!taken) return taken.take_error();
  const auto& samples = taken.value();
  Json answer = Json::object();
  // The samples are encoded as their raw bytes in machine order, matching how the head was copied
  // in above.
  answer["pcmBase64"] = encode_base64(
      std::span(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * sizeof(std::int16_t)));
  return answer;
}

bridge::CommandOutcome drop_early_capture(bridge::CommandCall& call) {
  call.state<early_capture::EarlyCapture>().drop();
  return Json(nullptr);
}

bridge::CommandOutcome ack_voice_trigger_wake(bridge::CommandCall& call) {
  // The overlay stops accepting focus before the focus is handed back to the target.
  if (auto overlay = call.app().window(window::kOverlayLabel)) (void)overlay->set_focusable(false);
  restore_cached_target(call.app(), call.state<murla::context::ContextDetector>(),
                        "Failed to acknowledge voice wake target: ");
  return Json(nullptr);
}

bridge::CommandOutcome set_recording_active(bridge::CommandCall& call) {
  keyboard::RECORDING_ACTIVE.store(call.boolean("active"));
  restore_cached_target(call.app(), call.state<murla::context::ContextDetector>(),
                        "Failed to restore voice input target: ");
  return Json(nullptr);
}

bridge::CommandOutcome set_voice_runtime_state(bridge::CommandCall& call) {
  return bridge::status_outcome(runtime::set_voice_runtime_state(call.app(), call.text("state")));
}

}  // namespace murla::commands::runtime::ops
