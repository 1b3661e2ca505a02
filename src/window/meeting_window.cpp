/*
 * Configures the meeting window and ties it to one owner, the meeting id kept under owner_mutex_.
 * Preparing claims the window before building it and refuses a different id while the claim
 * stands. Showing goes through preparing, so it may claim and build too; hiding leaves the claim
 * in place.
 */
#include "window/meeting_window.h"

#include "platform/app.h"
#include "window/window_state.h"

namespace murla::window {

platform::WindowConfig meeting_window_config() {
  platform::WindowConfig config;
  config.label = std::string(kMeetingLabel);
  config.page = "meeting.html";
  config.title = "Murla 会议";
  config.inner_size = {960, 720};
  config.min_inner_size = platform::WindowSize{720, 520};
  config.visible = false;
  config.centered = true;
  config.background_throttling = false;
  return config;
}

Status WindowState::prepare_meeting_window(platform::App& app, std::string_view meeting_id) {
  {
    // The lock covers the claim alone; the window is looked up and built after it is released.
    std::lock_guard lock(owner_mutex_);
    if (!meeting_window_owner_) {
      meeting_window_owner_ = std::string(meeting_id);
    } else if (*meeting_window_owner_ != meeting_id) {
      return make_error(std::string(kMeetingWindowActive));
    }
  }
  // A second call by the owner ends here, so preparing can be repeated.
  if (app.window(kMeetingLabel)) return {};
  auto built = app.create_window(meeting_window_config());
  if (!built) return built.take_error();
  return {};
}

Status WindowState::show_meeting_window(platform::App& app, std::string_view meeting_id) {
  if (auto s = prepare_meeting_window(app, meeting_id); !s) return s;
  // Looked up afresh because preparing returns a status, not the window.
  const auto window = app.window(kMeetingLabel);
  if (!window) return make_error(std::string(kMeetingWindowUnavailable));
  if (auto s = window->show(); !s) return s;
  (void)window->unminimize();
  (void)window->set_focus();
  return {};
}

Status WindowState::hide_meeting_window(platform::App& app) {
  const auto window = app.window(kMeetingLabel);
  if (!window) return {};
  return window->hide();
}

Result<bool> WindowState::destroy_empty_meeting_window(platform::App& app, std::string_view meeting_id,
                                                       bool is_promoting, bool has_text) {
  if (!is_promoting || has_text) return false;
  // The owner is read, then the window destroyed outside the lock, then the
  // owner cleared only if it is still this meeting.
  if (meeting_window_owner() != std::optional<std::string>(meeting_id)) return false;
  // A window that is already gone is no error: the claim is still cleared below. A failed destroy
  // returns first and keeps the claim.
  if (const auto window = app.window(kMeetingLabel)) {
    if (auto s = window->destroy(); !s) return s.take_error();
  }
  std::lock_guard lock(owner_mutex_);
  if (meeting_window_owner_ != std::optional<std::string>(meeting_id)) return false;
  meeting_window_owner_.reset();
  return true;
}

}  // namespace murla::window
