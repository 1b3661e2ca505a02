#pragma once
// Text insertion on this desktop: the frontmost application from the X
// server, activation through the window manager (an EWMH _NET_ACTIVE_WINDOW
// request for a window of the process), direct insertion over the
// accessibility bus, and Control+V through XTest, the paste keystroke of
// X11 applications.

#include <memory>

#include "platform/text_insertion.h"

namespace murla::platform::x11 {

std::shared_ptr<TextInsertion> make_text_insertion();

}  // namespace murla::platform::x11
