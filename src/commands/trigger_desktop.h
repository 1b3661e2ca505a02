#pragma once
// Where the trigger comes from on this desktop, for the setup page, and
// GNOME's custom shortcut that runs `murla --toggle`, written on request.
// On X11 the key monitor hears the trigger key wherever the focus is; on a
// Wayland session the desktop's GlobalShortcuts portal reports it where the
// desktop has one, else a shortcut of the desktop's must run `murla --toggle`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "bridge/command.h"
#include "keyboard/policy.h"

namespace murla::commands::trigger_desktop {

// The error for a modifier key: GNOME runs a shortcut at every press of its
// key, also when it starts Control+C, and takes that key from the programs.
inline constexpr std::string_view kModifierShortcutError =
    "GNOME 的自定义快捷键不能只用修饰键：请选择 F13 至 F19，或在 GNOME 设置中为 murla --toggle 设一个组合键";

// What is known of the session, read by the caller.
struct SessionFacts {
  bool wayland = false;
  bool portal = false;                       // the GlobalShortcuts portal answers
  std::string current_desktop;               // XDG_CURRENT_DESKTOP
  std::string toggle_command;                // the command line of `murla --toggle`
  bool gnome_schemas = false;                // GNOME's custom-shortcut schemas are installed
  std::optional<std::string> gnome_binding;  // the key of Murla's GNOME shortcut, when there is one
};

// `VoiceTriggerDesktop`, keys in this order: "session" ("x11" or
// "wayland"), "trigger" ("key": the key monitor hears the key everywhere;
// "portal": the desktop's GlobalShortcuts portal reports it; "shortcut": a
// desktop shortcut must run the toggle command), "desktop" ("gnome", "kde",
// "sway", "hyprland" or "other", from XDG_CURRENT_DESKTOP), "toggleCommand",
// "gnomeShortcutAvailable" (Murla can write GNOME's shortcut: the trigger is
// "shortcut" on GNOME, whose schemas are installed) and
// "gnomeShortcutBinding" (the key of Murla's GNOME shortcut, or null).
Json voice_trigger_desktop(const SessionFacts& facts);

// GNOME's accelerator for the key: F13 to F19 by their names; none for the
// modifier keys.
std::optional<std::string> gnome_binding(keyboard::policy::VoiceTriggerKey key);

// `create_gnome_trigger_shortcut`: Murla's GNOME custom shortcut, the key
// (parsed as the trigger key is) running `executable --toggle`. The error is
// the key's parse error, kModifierShortcutError, or the settings' own.
Status create_gnome_trigger_shortcut(std::string_view key, const std::filesystem::path& executable);

}  // namespace murla::commands::trigger_desktop

namespace murla::commands::trigger_desktop::ops {

// The session's facts read afresh: the environment, the portal (a call on
// the session bus), GNOME's settings.
bridge::CommandOutcome get_voice_trigger_desktop(bridge::CommandCall& call);
// Writes the shortcut, then answers `get_voice_trigger_desktop`'s result.
bridge::CommandOutcome create_gnome_trigger_shortcut(bridge::CommandCall& call);

}  // namespace murla::commands::trigger_desktop::ops
