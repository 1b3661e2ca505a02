#pragma once
// The meeting window: the live view of a running meeting, built hidden and
// shown on demand. Its operations are those of WindowState.

#include <string_view>

#include "platform/window.h"

namespace murla::window {

inline constexpr std::string_view kMeetingLabel = "meeting";
inline constexpr std::string_view kMeetingWindowActive = "another_meeting_window_is_active";
inline constexpr std::string_view kMeetingWindowUnavailable = "meeting_window_unavailable";

// Its builder settings: "meeting.html", 960 × 720 (at least 720 × 520),
// centred, hidden when built, full speed while hidden, otherwise an ordinary
// decorated, resizable window.
platform::WindowConfig meeting_window_config();

}  // namespace murla::window
