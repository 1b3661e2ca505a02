#pragma once
// System commands: start at login, its start-up repair and the update status.

#include <filesystem>

#include "base/json.h"
#include "base/result.h"
#include "bridge/command.h"

namespace murla::platform {
class App;
}

namespace murla::commands::system {

// The path of the running executable (/proc/self/exe), or its error text.
Result<std::filesystem::path> running_executable();

// The start-up repair. When start at login is enabled and the running
// executable is `installed` (compared component by component), registers the
// entry again, so that it starts this executable, and answers true; otherwise
// false. The running executable is looked up first, so its failure is
// reported even when start at login is off. Any failure is returned as its
// text.
Result<bool> repair_auto_launch_if_enabled(platform::App& app, const std::filesystem::path& installed);

// The repair with the installed copy found from the running executable
// (platform/installation.h): an installed copy rewrites an enabled entry so
// that it starts that copy; a copy run from a build tree changes nothing.
// A rewrite appends "[autostart-diag] refreshed installed LaunchAgent path
// crash_recovery=false" to the diagnostic log.
Result<bool> repair_auto_launch_if_enabled(platform::App& app);

// The update status, one fixed answer for `get_update_status` and
// `check_for_updates`: {"currentVersion", "enabled", "phase"}. The main
// window's update dialog fetches the manifest itself.
Json update_status();

}  // namespace murla::commands::system

// The operations of this group's commands, as the command table lists them.
// update_status answers both get_update_status and check_for_updates.
namespace murla::commands::system::ops {

// Whether the start-at-login entry exists.
bridge::CommandOutcome get_auto_launch(bridge::CommandCall& call);
// {enable}: writes or removes the start-at-login entry.
bridge::CommandOutcome set_auto_launch(bridge::CommandCall& call);
bridge::CommandOutcome quit_murla(bridge::CommandCall& call);
bridge::CommandOutcome restart_murla(bridge::CommandCall& call);
bridge::CommandOutcome update_status(bridge::CommandCall& call);

}  // namespace murla::commands::system::ops
