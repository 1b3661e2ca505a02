#pragma once
// The GTK3 + WebKitGTK backend of the desktop framework, on X11.

#include <string>
#include <vector>

#include "base/result.h"
#include "platform/app_config.h"
#include "platform/builder.h"

namespace murla::platform::gtk {

// Opens the X11 display GTK runs on, once. On a Wayland session without
// DISPLAY it uses this user's XWayland display when one exists. The error
// says why there is no display.
Status open_display();

// Builds the application from the builder and the configuration, creates the
// configured windows (hidden unless configured visible), runs the setup step
// once the loop is running and then the loop itself. Returns the exit code
// once the application has exited. A setup step that fails stops the process
// with "Failed to setup app: " and the error; no display stops it too.
int run(const Builder& builder, AppConfig config, std::vector<std::string> args);

}  // namespace murla::platform::gtk
