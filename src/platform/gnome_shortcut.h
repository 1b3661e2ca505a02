#pragma once
// GNOME's custom keyboard shortcuts, as Settings → Keyboard → Custom
// Shortcuts makes them: gnome-settings-daemon runs a command line when the
// shortcut's key is pressed. They live in GSettings: the list
// "custom-keybindings" of org.gnome.settings-daemon.plugins.media-keys holds
// the paths of entries of the relocatable schema
// org.gnome.settings-daemon.plugins.media-keys.custom-keybinding ("name",
// "command", "binding"). Murla's entry has a path of its own, so writing it
// again changes it in place and leaves the user's entries alone.
// gnome-settings-daemon splits the command line as GLib's shell parser does
// and starts the program itself, without a shell. Backend: GIO's GSettings
// on the desktop's settings backend (platform/glib/gnome_shortcut.cpp).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace murla::platform::gnome {

inline constexpr std::string_view kMurlaShortcutPath =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/murla-toggle/";
// The error when the schemas are not installed.
inline constexpr std::string_view kNoCustomShortcuts = "此桌面没有 GNOME 的自定义快捷键设置";

struct CustomShortcut {
  std::string name;
  std::string command;  // a command line (command_line)
  std::string binding;  // a GTK accelerator name: "F13", "<Super>m"
};

// The schemas are installed (gnome-settings-daemon-common on Debian).
bool custom_shortcuts_available();

// Murla's entry while the list names it; nullopt when it does not or the
// schemas are missing.
std::optional<CustomShortcut> murla_shortcut();

// Writes Murla's entry and lists it, once. The error is kNoCustomShortcuts,
// or "无法写入 GNOME 的自定义快捷键：{key}" for a key the settings backend
// refused.
Status write_murla_shortcut(const CustomShortcut& shortcut);

// `argv` as a command line that GLib's shell parser splits back into it:
// every word quoted.
std::string command_line(const std::vector<std::string>& argv);

}  // namespace murla::platform::gnome
