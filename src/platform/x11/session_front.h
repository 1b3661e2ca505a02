#pragma once
// The application the user is in, on this display session. On X11 it is the
// X server's frontmost application. On a Wayland session Murla runs on
// XWayland, and the X server sees only the X11 windows: when none of them
// has the keyboard focus, a native Wayland window has it, and its
// application is the one the accessibility bus shows with an active window
// (no X window: window id 0). A native program that is not on the
// accessibility bus is not found.

#include <optional>

#include "platform/atspi/accessibility_bus.h"
#include "platform/desktop_context.h"
#include "platform/text_insertion.h"
#include "platform/x11/context_x11.h"

namespace murla::platform::x11 {

// A Wayland session where no X11 window has the keyboard focus.
bool native_wayland_focus(X11Desktop& x11);

// The frontmost application as above; nullopt when none is known.
std::optional<FrontmostApplication> session_frontmost(X11Desktop& x11, atspi::AccessibilityBus& bus);

// The native frontmost application's class, for the paste keystroke: its
// accessible name in both parts; empty parts when it is not known.
WindowClass native_window_class(X11Desktop& x11, atspi::AccessibilityBus& bus);

}  // namespace murla::platform::x11
