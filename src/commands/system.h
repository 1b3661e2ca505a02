#pragma once
// System commands: the start-at-login refresh and the update status.

#include "base/json.h"
#include "base/result.h"
#include "bridge/command.h"

namespace murla::platform {
class App;
}

namespace murla::commands::system {

// The installed executable whose start-at-login entry is kept fresh.
inline constexpr const char* kInstalledExecutable = "/Applications/Murla.app/Contents/MacOS/murla";

// When start at login is enabled and this is the installed executable,
// registers the entry again and answers true; otherwise false. Any failure
// is returned as its text.
Result<bool> repair_auto_launch_if_enabled(platform::App& app);

// The update status, one fixed answer for `get_update_status` and
// `check_for_updates`: {"currentVersion", "enabled", "phase"}. The main
// window's update dialog fetches the manifest itself.
Json update_status();

}  // namespace murla::commands::system

// The operations of this group's commands, as the command table lists them.
// update_status answers both get_update_status and check_for_updates.
namespace murla::commands::system::ops {

bridge::CommandOutcome quit_murla(bridge::CommandCall& call);
bridge::CommandOutcome restart_murla(bridge::CommandCall& call);
bridge::CommandOutcome update_status(bridge::CommandCall& call);

}  // namespace murla::commands::system::ops
