#include "inject/inject.h"

#include <fmt/format.h>

#include <chrono>
#include <future>

#include "base/logging.h"
#include "base/text.h"
#include "inject/paste_chord.h"
#include "platform/app.h"

namespace murla::inject {
namespace {

bool is_editable_role(std::string_view role) {
  return role == "AXTextArea" || role == "AXComboBox" || role == "AXSearchField" || role == "AXTextField";
}

}  // namespace

Json to_json(const InjectResult& result) {
  Json out = Json::object();
  out["ok"] = result.ok;
  out["strategy"] = result.strategy;
  out["reason"] = result.reason ? Json(*result.reason) : Json(nullptr);
  out["detail"] = result.detail;
  out["uncertain"] = result.uncertain;
  return out;
}

bool is_likely_editable_pub(const context::AppContext& target) {
  if (target.application_id == context::kOwnApplicationId || !target.is_enabled ||
      target.is_read_only.value_or(false)) {
    return false;
  }
  if (target.has_caret) return true;
  return is_editable_role(target.focused_element_role) && target.is_keyboard_focusable;
}

bool should_attempt_paste(const context::AppContext& target) {
  if (target.process_id == 0 || trim_unicode(target.application_id).empty()) return false;
  if (target.application_id == context::kOwnApplicationId || !target.is_enabled) return false;
  if (target.focused_element_role == kSecureTextRole) return false;
  if (is_likely_editable_pub(target)) return true;
  if (target.application_id == kFileBrowserApplicationId) return false;
  const std::string& role = target.focused_element_role;
  return role == "AXWebArea" || role == "unknown" || role == "AXGroup";
}

}  // namespace murla::inject

namespace murla::inject::macos {
namespace {

constexpr std::string_view kTarget = "murla::inject::macos";
constexpr auto kDispatchWait = std::chrono::seconds(2);
constexpr int kFrontmostChecks = 20;
constexpr int kFrontmostCheckIntervalMs = 25;
constexpr int kKeystrokeGapMs = 12;

InjectResult failure(std::string strategy, std::string reason, std::string detail) {
  return InjectResult{false, std::move(strategy), std::move(reason), std::move(detail), false};
}

// The text is on the clipboard and nothing was typed anywhere.
InjectResult no_writable_target() {
  return failure("clipboard", "no_writable_target", "target has no writable text element");
}

// Direct insertion through the accessibility bus; the error is the reason it
// was not used.
Status insert_directly(const std::string& text, const context::AppContext& target, platform::TextInsertion& desktop) {
  if (!desktop.accessibility_trusted()) return make_error("accessibility_permission_denied");
  if (!context::is_external(target)) return make_error("ax_target_invalid");
  return desktop.insert_text(target.process_id, text);
}

const char* chord_name(platform::PasteChord chord) {
  switch (chord) {
    case platform::PasteChord::ControlV: return "Control+V";
    case platform::PasteChord::ControlShiftV: return "Control+Shift+V";
    case platform::PasteChord::ShiftInsert: return "Shift+Insert";
  }
  return "Control+V";
}

// Brings the target's window to the front when it is not the one taking the
// keys; the answer is the window the keystroke goes to (the frontmost one
// when the target needs no restoration), the error the activation error.
Result<std::uint32_t> bring_to_front(const std::optional<context::AppContext>& target, platform::App& app,
                                     platform::TextInsertion& desktop) {
  const platform::FrontmostIdentity front = current_frontmost_identity(desktop);
  const bool same_application =
      target && !trim_unicode(target->application_id).empty() && target->application_id == front.application_id;
  log::info(kTarget, "Native paste frontmost: self={} same_target_application={}",
            front.application_id == context::kOwnApplicationId, same_application);
  const bool restorable = target && target->process_id != 0 && !trim_unicode(target->application_id).empty() &&
                          target->application_id != context::kOwnApplicationId;
  // In front means: the captured process, in the captured window when the
  // capture knew it (a program with several windows gets the text in the
  // one the user was in), and that window can be seen and has the keyboard
  // focus (a window unmapped since keeps _NET_ACTIVE_WINDOW on some window
  // managers, yet takes no keys).
  if (!restorable ||
      (target->process_id == front.process_id && (target->window_id == 0 || target->window_id == front.window_id) &&
       desktop.window_has_input_focus(front.window_id))) {
    log::info(kTarget, "Native paste target did not require restoration");
    return front.window_id;
  }
  const std::uint32_t process_id = target->process_id;
  const std::uint32_t window_id = target->window_id;
  auto answer = std::make_shared<std::promise<std::uint32_t>>();
  auto future = answer->get_future();
  platform::TextInsertion* on = &desktop;
  const Status posted = app.post_main_thread_task(
      [answer, on, process_id, window_id] { answer->set_value(on->activate_window(process_id, window_id)); });
  if (!posted) return make_error("target_activation_dispatch_failed");
  if (future.wait_for(kDispatchWait) != std::future_status::ready) {
    return make_error("target_activation_dispatch_timeout");
  }
  const std::uint32_t asked = future.get();
  if (asked == 0) return make_error("target_application_activation_rejected");
  for (int check = 0; check < kFrontmostChecks; ++check) {
    const platform::FrontmostIdentity now = current_frontmost_identity(desktop);
    if (now.process_id == process_id && now.window_id == asked && desktop.window_has_input_focus(asked)) {
      log::info(kTarget, "Native paste target restored");
      return asked;
    }
    desktop.pause_ms(kFrontmostCheckIntervalMs);
  }
  return make_error("target_application_activation_timeout");
}

}  // namespace

platform::FrontmostIdentity current_frontmost_identity(platform::TextInsertion& desktop) {
  return desktop.frontmost_identity();
}

Status copy_text(platform::App& app, const std::string& text) {
  if (!app.clipboard().write_text(text)) return make_error("nspasteboard_write_failed");
  return {};
}

Status restore_target(const std::optional<context::AppContext>& target, platform::App& app,
                      platform::TextInsertion& desktop) {
  auto restored = bring_to_front(target, app, desktop);
  if (!restored) return restored.take_error();
  return {};
}

InjectResult inject_text(const std::string& text, const std::optional<context::AppContext>& target, platform::App& app,
                         platform::TextInsertion& desktop) {
  if (!target || !should_attempt_paste(*target)) {
    if (auto copied = copy_text(app, text); !copied) {
      return failure("clipboard", "clipboard_write_failed", copied.error().text);
    }
    return no_writable_target();
  }
  if (target->application_id != kPasteOnlyApplicationId && is_likely_editable_pub(*target)) {
    if (auto inserted = insert_directly(text, *target, desktop); inserted) {
      log::info(kTarget, "Direct accessibility insertion succeeded");
      return InjectResult{true, "accessibility_selected_text", std::nullopt,
                          fmt::format("accessibility_selected_text textLen={}", text.size()), false};
    } else {
      log::info(kTarget, "Direct accessibility insertion unavailable: {}", inserted.error().text);
    }
  }
  if (auto copied = copy_text(app, text); !copied) {
    return failure("clipboard", "clipboard_write_failed", copied.error().text);
  }
  auto window = bring_to_front(target, app, desktop);
  if (!window) return failure("command_v", "target_activation_failed", window.error().text);
  if (!context::is_external(*target)) {
    return failure("command_v", "target_process_missing", "captured target process is unavailable");
  }
  // What has the focus now, not what had it at the trigger: the user may
  // have moved on to a password field since, and a browser's password field
  // may only now be in its accessibility tree. Nothing is ever pasted into
  // one; the text stays on the clipboard and the fallback card offers it.
  if (const auto focused = desktop.focused_element(target->process_id); focused && focused->password) {
    log::info(kTarget, "Native paste refused: the focused element is a password field");
    return no_writable_target();
  }
  if (!desktop.can_post_events()) {
    return failure("command_v", "accessibility_permission_denied", "accessibility_permission_denied");
  }
  const platform::WindowClass window_class = desktop.window_class(window.value());
  const platform::PasteChord chord = paste_chord_for(window_class);
  if (pastes_primary(window_class)) {
    if (auto selected = app.clipboard().write_primary_text(text); !selected) {
      return failure("clipboard", "clipboard_write_failed", "nspasteboard_write_failed");
    }
  }
  if (auto down = desktop.press_paste_key(chord); !down) {
    return failure("command_v", down.error().text, "command_v_failed");
  }
  desktop.pause_ms(kKeystrokeGapMs);
  if (auto up = desktop.release_paste_key(); !up) return failure("command_v", up.error().text, "command_v_failed");
  log::info(kTarget, "{} posted to the captured target window", chord_name(chord));
  return InjectResult{true, "command_v", std::nullopt, fmt::format("command_v textLen={}", text.size()), true};
}

}  // namespace murla::inject::macos
