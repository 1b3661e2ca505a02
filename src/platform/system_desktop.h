#pragma once
// The real desktop of this process: X11 for the frontmost application and
// the input checks, the accessibility bus for focused elements.

#include <memory>

#include "platform/desktop_context.h"

namespace murla::platform {

// One for the whole process, connected on first use; safe from any thread.
std::shared_ptr<DesktopContext> system_desktop_context();
PermissionProbe& system_permission_probe();

}  // namespace murla::platform
