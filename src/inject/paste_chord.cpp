/*
 * Lower-cases both parts of a window's class and compares them with fixed name lists to choose a
 * keystroke. paste_chord_for tries the lists in turn and falls back to Control+V. pastes_primary
 * consults the first list alone, so a window it accepts is also given Shift+Insert.
 */
#include "inject/paste_chord.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/text.h"

namespace murla::inject {
namespace {

// Either part of WM_CLASS, compared without case.
constexpr std::array<std::string_view, 4> kPrimaryPasters = {"xterm", "uxterm", "urxvt", "rxvt"};
// Programs where Control+V does something else and Shift+Insert pastes the
// clipboard: Emacs scrolls a page on Control+V.
constexpr std::array<std::string_view, 1> kClipboardShiftInserters = {"emacs"};
// Entries must be lower case, since only the window's side is lowered before comparing. The whole
// name has to match: "st" accepts a class of "St" but not "steam".
constexpr std::array<std::string_view, 35> kTerminals = {
    "gnome-terminal",
    "gnome-terminal-server",
    "org.gnome.terminal",
    "kgx",
    "org.gnome.console",
    "org.gnome.ptyxis",
    "ptyxis",
    "konsole",
    "org.kde.konsole",
    "yakuake",
    "alacritty",
    "kitty",
    "tilix",
    "com.gexperts.tilix",
    "xfce4-terminal",
    "terminator",
    "mate-terminal",
    "lxterminal",
    "qterminal",
    "terminology",
    "sakura",
    "guake",
    "tilda",
    "st",
    "st-256color",
    "org.wezfurlong.wezterm",
    "wezterm",
    "foot",
    "roxterm",
    "deepin-terminal",
    "termite",
    "cool-retro-term",
    "com.raggesilver.blackbox",
    "com.mitchellh.ghostty",
    "ghostty",
};

template <std::size_t N>
bool names_one_of(const platform::WindowClass& window, const std::array<std::string_view, N>& names) {
  const std::string instance = ascii_lower(window.instance);
  const std::string klass = ascii_lower(window.klass);
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view name) { return instance == name || klass == name; });
}

}  // namespace

platform::PasteChord paste_chord_for(const platform::WindowClass& window) {
  // Both lists lead to the same keystroke but paste from different selections, so the chord alone
  // does not say which one to fill; pastes_primary does.
  if (names_one_of(window, kPrimaryPasters) || names_one_of(window, kClipboardShiftInserters)) {
    return platform::PasteChord::ShiftInsert;
  }
  if (names_one_of(window, kTerminals)) return platform::PasteChord::ControlShiftV;
  return platform::PasteChord::ControlV;
}

bool pastes_primary(const platform::WindowClass& window) { return names_one_of(window, kPrimaryPasters); }

}  // namespace murla::inject
