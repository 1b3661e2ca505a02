#pragma once
// Xlib in a process where several threads hold connections of their own (the
// desktop framework's on the main thread, the key monitor's on its thread):
// its process-wide state is then locked.

namespace murla::platform::x11 {

// Called before the process makes any other Xlib call; later calls change
// nothing.
void init_xlib_threads();

}  // namespace murla::platform::x11
