#pragma once
// The tray on Linux: a StatusNotifier item (through Ayatana AppIndicator)
// when the session has a StatusNotifier host, the XEmbed status icon
// otherwise. Only the XEmbed icon shows tooltips and reports clicks.

#include <memory>

#include "base/result.h"
#include "platform/services.h"

namespace murla::platform::gtk {

// Main thread only. `app` must outlive the tray.
Result<std::shared_ptr<Tray>> create_gtk_tray(App& app, TrayConfig config);

}  // namespace murla::platform::gtk
