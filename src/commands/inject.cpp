#include "commands/inject.h"

#include <fmt/format.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/logging.h"
#include "base/text.h"
#include "context/context_detector.h"
#include "diagnostics/diagnostic_log.h"
#include "platform/app.h"
#include "window/window_state.h"

namespace murla::commands::paste {
namespace {

constexpr std::string_view kTarget = "murla::commands::paste";

std::string target_kind(const std::optional<murla::context::AppContext>& target) {
  if (!target) return "missing";
  if (target->application_id == murla::context::kOwnApplicationId) return "self";
  if (target->process_id == 0 || trim_unicode(target->application_id).empty()) return "invalid";
  return "external";
}

std::string optional_flag(const std::optional<bool>& value) {
  if (!value) return "None";
  return *value ? "Some(true)" : "Some(false)";
}

}  // namespace

std::string diagnostic_token(std::string_view value) {
  std::string token;
  for (const char c : value) {
    if (token.size() == 64) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      token.push_back(c);
    }
  }
  return token.empty() ? "unknown" : token;
}

inject::InjectResult paste_text(platform::App& app, window::WindowState& windows,
                                murla::context::ContextDetector& detector, platform::TextInsertion& desktop,
                                const std::string& text, const std::optional<murla::context::AppContext>& argument) {
  const std::optional<murla::context::AppContext> target = argument ? argument : detector.get_cached();
  const bool external = target && murla::context::is_external(*target);
  log::info(kTarget, "Native paste context: cached={} external={}", target.has_value(), external);
  const bool post_event = desktop.can_post_events();
  const bool ax_trusted = desktop.accessibility_trusted();
  const bool direct_ax =
      target && target->application_id != inject::kPasteOnlyApplicationId && inject::is_likely_editable_pub(*target);
  diagnostics::write_log_line(fmt::format(
      "[paste-diag] begin target={} role={} caret={} focusable={} enabled={} read_only={} direct_ax={} post_event={} "
      "ax_trusted={}",
      target_kind(target), target ? diagnostic_token(target->focused_element_role) : "none",
      target && target->has_caret, target && target->is_keyboard_focusable, target && target->is_enabled,
      optional_flag(target ? target->is_read_only : std::nullopt), direct_ax, post_event, ax_trusted));

  windows.hide_overlay(app);
  inject::InjectResult result = inject::macos::inject_text(text, target, app, desktop);
  const std::string reason = result.reason ? diagnostic_token(*result.reason) : "none";
  diagnostics::write_log_line(fmt::format("[paste-diag] end ok={} strategy={} reason={} uncertain={}", result.ok,
                                          diagnostic_token(result.strategy), reason, result.uncertain));
  if (result.ok) {
    log::info(kTarget, "Native paste command was posted");
    return result;
  }
  log::warn(kTarget, "Native paste failed: reason={} detail={}", result.reason.value_or("unknown"), result.detail);
  // A clipboard result already left the text on the clipboard.
  if (result.strategy != "clipboard") (void)inject::macos::copy_text(app, text);
  Json fallback = Json::object();
  fallback["state"] = "fallback";
  fallback["fallbackText"] = text;
  fallback["fallbackReason"] = result.reason ? Json(*result.reason) : Json(nullptr);
  windows.update_overlay_state(app, fallback);
  return result;
}

Json probe_result(murla::context::ContextDetector& detector) {
  const std::int64_t started = murla::now_ms();
  const murla::context::AppContext capture = detector.capture("probe");
  detector.cache_external_context(capture);
  const std::int64_t completed = murla::now_ms();
  const bool editable = inject::is_likely_editable_pub(capture);
  const bool own_process = capture.process_id == static_cast<std::uint32_t>(::getpid());
  Json out = Json::object();
  out["probeId"] = started;
  out["startedAt"] = started;
  out["completedAt"] = completed;
  out["verdict"] = own_process ? "self_process" : (editable ? "editable" : "not_editable");
  out["editable"] = editable;
  out["isCurrentAppProcess"] = own_process;
  out["targetAppId"] = capture.application_id;
  out["applicationName"] = capture.application_name;
  out["processId"] = capture.process_id;
  out["focusedElementRole"] = capture.focused_element_role;
  out["hasCaret"] = capture.has_caret;
  out["isKeyboardFocusable"] = capture.is_keyboard_focusable;
  out["isEnabled"] = capture.is_enabled;
  out["isReadOnly"] = capture.is_read_only ? Json(*capture.is_read_only) : Json(nullptr);
  out["detail"] = fmt::format("role={} hasCaret={}", capture.focused_element_role, capture.has_caret);
  return out;
}

}  // namespace murla::commands::paste

namespace murla::commands::paste::ops {

bridge::CommandOutcome paste_text(bridge::CommandCall& call) {
  std::optional<murla::context::AppContext> target;
  if (call.given("target")) {
    auto read = murla::context::read_app_context(call.json("target"));
    if (!read) return read.take_error();
    target = std::move(read.value());
  }
  auto& desktop = call.app().states().get<inject::TextInserter>().desktop();
  return inject::to_json(paste::paste_text(call.app(), call.state<window::WindowState>(),
                                           call.state<murla::context::ContextDetector>(), desktop, call.text("text"),
                                           target));
}

bridge::CommandOutcome copy_text(bridge::CommandCall& call) {
  return bridge::status_outcome(inject::macos::copy_text(call.app(), call.text("text")));
}

bridge::CommandOutcome get_probe_result(bridge::CommandCall& call) {
  return paste::probe_result(call.state<murla::context::ContextDetector>());
}

}  // namespace murla::commands::paste::ops
