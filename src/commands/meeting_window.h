#pragma once
// The meeting window's commands: prepare, show and hide it, and destroy it
// when the meeting that owns it turned out empty.

#include <string_view>

#include "base/result.h"
#include "bridge/command.h"

namespace murla::platform {
class App;
}
namespace murla::storage {
class Storage;
}
namespace murla::window {
class WindowState;
}

namespace murla::commands::meeting_window {

// Prepares the window for the meeting and writes "[meeting-diag] window
// prepared", or "[meeting-diag] window prepare failed class=..." with
// "active_conflict" or "native_window".
Status prepare_meeting_window(platform::App& app, window::WindowState& windows, std::string_view meeting_id);
// Destroys the window when the meeting owns it, is still "promoting" and no
// segment holds text; whether the owner was cleared. An unknown meeting is
// false.
Result<bool> destroy_empty_meeting_window(platform::App& app, window::WindowState& windows,
                                          murla::storage::Storage& store, std::string_view meeting_id);

}  // namespace murla::commands::meeting_window

namespace murla::commands::meeting_window::ops {

bridge::CommandOutcome prepare_meeting_window(bridge::CommandCall& call);
bridge::CommandOutcome show_meeting_window(bridge::CommandCall& call);
bridge::CommandOutcome hide_meeting_window(bridge::CommandCall& call);
bridge::CommandOutcome destroy_empty_meeting_window(bridge::CommandCall& call);

}  // namespace murla::commands::meeting_window::ops
