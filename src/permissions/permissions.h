#pragma once
// The input permissions of this process: whether it may post synthetic key
// events, listen to raw key events, and use the accessibility bus. Checked
// against the desktop each time, without prompting.

#include "base/json.h"
#include "platform/desktop_context.h"

namespace murla::permissions {

struct PermissionPreflight {
  bool post_event = false;
  bool listen_event = false;
  bool ax_trusted = false;
};

// {"postEvent", "listenEvent", "axTrusted"} in that order.
Json preflight_json(const PermissionPreflight& preflight);

// The checks as the given desktop answers them.
PermissionPreflight preflight(platform::PermissionProbe& probe);

// The real desktop (X11 and the accessibility bus) of this process. The probe
// lives for the whole process and may be used from any thread.
platform::PermissionProbe& system_probe();
PermissionPreflight system_preflight();

}  // namespace murla::permissions
