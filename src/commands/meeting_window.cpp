/*
 * Prepares, shows, hides and destroys the meeting window through the shared WindowState. Showing
 * and hiding pass straight through, while preparing adds a diagnostic line. Destroying first reads
 * the meeting from the store to work out its status and whether it holds text, and then leaves the
 * decision to WindowState.
 */
#include "commands/meeting_window.h"

#include <algorithm>
#include <string>

#include "diagnostics/diagnostic_log.h"
#include "platform/app.h"
#include "storage/storage.h"
#include "window/meeting_window.h"
#include "window/window_state.h"

namespace murla::commands::meeting_window {

Status prepare_meeting_window(platform::App& app, window::WindowState& windows, std::string_view meeting_id) {
  auto prepared = windows.prepare_meeting_window(app, meeting_id);
  if (prepared) {
    diagnostics::write_log_line("[meeting-diag] window prepared");
  } else {
    // The conflict is recognised by its exact text. An error that adds even one word to
    // kMeetingWindowActive would be logged as native_window.
    const bool conflict = prepared.error().text == window::kMeetingWindowActive;
    diagnostics::write_log_line(std::string("[meeting-diag] window prepare failed class=") +
                                (conflict ? "active_conflict" : "native_window"));
  }
  return prepared;
}

Result<bool> destroy_empty_meeting_window(platform::App& app, window::WindowState& windows,
                                          murla::storage::Storage& store, std::string_view meeting_id) {
  auto meeting = store.meeting_get(meeting_id);
  // A failed read is an error and an unknown meeting is false; the window is left alone in both
  // cases.
  if (!meeting) return make_error(meeting.error().text());
  if (!meeting.value()) return false;
  const murla::storage::meeting::MeetingDetail& detail = *meeting.value();
  const bool is_promoting = detail.session.status == murla::storage::meeting::MeetingStatus::Promoting;
  // Draft text counts as much as stable text, so a segment with only the draft "hel" makes this
  // true. The test is for length, so a single space is text too. A meeting without segments has
  // none.
  const bool has_text = std::any_of(detail.segments.begin(), detail.segments.end(), [](const auto& segment) {
    return !segment.stable_text.empty() || !segment.draft_text.empty();
  });
  return windows.destroy_empty_meeting_window(app, meeting_id, is_promoting, has_text);
}

}  // namespace murla::commands::meeting_window

namespace murla::commands::meeting_window::ops {

bridge::CommandOutcome prepare_meeting_window(bridge::CommandCall& call) {
  // The qualified name is needed: inside ops the plain name finds the operation itself, which
  // hides the outer function.
  return bridge::status_outcome(
      meeting_window::prepare_meeting_window(call.app(), call.state<window::WindowState>(), call.text("meetingId")));
}

bridge::CommandOutcome show_meeting_window(bridge::CommandCall& call) {
  return bridge::status_outcome(
      call.state<window::WindowState>().show_meeting_window(call.app(), call.text("meetingId")));
}

bridge::CommandOutcome hide_meeting_window(bridge::CommandCall& call) {
  return bridge::status_outcome(call.state<window::WindowState>().hide_meeting_window(call.app()));
}

bridge::CommandOutcome destroy_empty_meeting_window(bridge::CommandCall& call) {
  auto cleared = meeting_window::destroy_empty_meeting_window(
      call.app(), call.state<window::WindowState>(), call.state<murla::storage::Storage>(), call.text("meetingId"));
  if (!cleared) return cleared.take_error();
  return Json(cleared.value());
}

}  // namespace murla::commands::meeting_window::ops
