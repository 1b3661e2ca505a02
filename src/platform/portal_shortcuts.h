#pragma once
// The trigger key on a Wayland session, from the desktop's GlobalShortcuts
// portal (org.freedesktop.portal.GlobalShortcuts: KDE Plasma 5.27 and later,
// GNOME 48 and later, Hyprland). Murla binds one shortcut, "voice-trigger",
// proposing its trigger key; the desktop asks the user to confirm it, and
// from then on reports each press (Activated) and release (Deactivated).
// These become the key's own edges, so the tap and hold rules hold as for
// the key itself; what the desktop does not report (other keys typed while
// it is held) cannot interrupt a tap. Backend: GDBus
// (platform/dbus/portal_shortcuts.cpp).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/key_event_source.h"

namespace murla::platform {

inline constexpr const char* kTriggerShortcutId = "voice-trigger";

// What a press of the shortcut means: the event the configured key's press
// makes (type, code and flags; a release is the same key up, or its flag
// cleared), and the trigger proposed to the desktop ("F13", "CTRL_R"),
// as of now; nullopt while no key is set up.
struct ShortcutKey {
  InputEvent press;
  std::string preferred_trigger;
};
using ShortcutKeyLookup = std::function<std::optional<ShortcutKey>()>;

// The session bus has a portal with the GlobalShortcuts interface.
bool global_shortcuts_available();

// A key event source fed by the portal. install() makes the portal session
// and binds the shortcut (its error is the portal's answer); next() returns
// the edges; a portal that goes away ends the tap (TapWait::Disabled).
std::unique_ptr<KeyEventSource> make_portal_key_source(ShortcutKeyLookup key);

}  // namespace murla::platform
