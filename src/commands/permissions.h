#pragma once
// The permission commands: the three input checks without prompting, the two
// requests (nothing prompts on this desktop, so they check again), and
// opening the desktop's settings for a permission.

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "bridge/command.h"
#include "permissions/permissions.h"
#include "platform/program_launcher.h"

namespace murla::commands::permissions {

using murla::permissions::PermissionPreflight;

PermissionPreflight get_macos_permissions(platform::PermissionProbe& probe);
bool request_listen_event_access(platform::PermissionProbe& probe);
bool request_accessibility_access(platform::PermissionProbe& probe);

// Opens the settings page of the permission kind ("inputMonitoring",
// "accessibility" or "microphone") in the first desktop settings program
// found on the search path. Fails with "不支持的权限类型" for any other kind
// (nothing is started), and with "无法打开系统设置: {}" when no settings
// program is installed or it could not be started.
Status open_macos_privacy_settings(std::string_view kind, platform::ProgramLauncher& launcher);

}  // namespace murla::commands::permissions

namespace murla::commands::permissions::ops {

bridge::CommandOutcome get_macos_permissions(bridge::CommandCall& call);
bridge::CommandOutcome request_accessibility_access(bridge::CommandCall& call);
bridge::CommandOutcome request_listen_event_access(bridge::CommandCall& call);
bridge::CommandOutcome open_macos_privacy_settings(bridge::CommandCall& call);

}  // namespace murla::commands::permissions::ops
