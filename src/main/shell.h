#pragma once
// The shell's handlers that the framework calls once it runs: the setup
// step, the tray's menu and icon handlers and the window-event handler.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "keyboard/policy.h"
#include "platform/builder.h"
#include "platform/services.h"

namespace murla::platform {
class App;
}
namespace murla::keyboard::macos {
class KeyMonitor;
}

namespace murla::shell {

inline constexpr const char* kTrayId = "main-tray";
// How long the overlay's page waits for the main window's first paint
// before it loads anyway (a busy machine takes several seconds to paint).
inline constexpr std::chrono::milliseconds kOverlayPageWait{10000};

// Runs once the event loop exists: the single-instance listener, the main
// window (shown and focused unless started with --minimized), the tray, the
// start-at-login refresh, the overlay window (its page loading once the main
// window has painted, at once when it is not shown), the trigger-key monitor.
Status setup(platform::App& app);

// The key monitor on the X display, delivering test taps to the pages. Setup
// registers it as shared state, starts it when a key is committed and joins
// it when the application ends.
std::shared_ptr<keyboard::macos::KeyMonitor> make_key_monitor(platform::App& app);

// Closing "main" or "meeting" hides it; closing "overlay" is refused.
void on_window_event(platform::App& app, platform::WindowEvent& event);

void on_tray_menu_item(platform::App& app, const std::string& item_id);
void on_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event);

// True when any argument is exactly "--minimized".
bool started_minimized(const std::vector<std::string>& args);

// The tray menu outside meetings: "show", a separator, "quit".
std::vector<platform::TrayMenuItem> idle_tray_menu();

// Keeps the voice runtime out of idle throttling for the life of the process.
void begin_voice_runtime_activity();

}  // namespace murla::shell
