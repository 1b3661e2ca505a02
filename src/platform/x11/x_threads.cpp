/*
 * Turns on Xlib's own locking for the whole process through XInitThreads.
 */
#include "platform/x11/x_threads.h"

#include <X11/Xlib.h>

namespace murla::platform::x11 {

void init_xlib_threads() { XInitThreads(); }

}  // namespace murla::platform::x11
