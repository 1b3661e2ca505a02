#pragma once
// Which keystroke pastes in a window, told by its WM_CLASS: terminal
// emulators take Control+Shift+V (Control+V types the control character
// 0x16 into the shell there), xterm and the rxvt family paste the PRIMARY
// selection with Shift+Insert, Emacs (where Control+V scrolls) the clipboard
// with Shift+Insert, everything else pastes with Control+V.

#include "platform/text_insertion.h"

namespace murla::inject {

platform::PasteChord paste_chord_for(const platform::WindowClass& window);

// The window's paste keystroke takes the PRIMARY selection rather than the
// clipboard.
bool pastes_primary(const platform::WindowClass& window);

}  // namespace murla::inject
