#pragma once
// The key monitor's X11 source: XInput2 raw key, button and motion events of
// every master device, selected on the root window of a connection of its
// own. It only listens: nothing is grabbed, nothing is swallowed, and other
// clients see every event as before. A lost connection ends the tap
// (TapWait::Disabled) and never the process.

#include <memory>

#include "platform/key_event_source.h"

namespace murla::platform::x11 {

// The source on the display named by $DISPLAY.
std::unique_ptr<KeyEventSource> make_key_source();

}  // namespace murla::platform::x11
