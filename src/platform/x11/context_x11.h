#pragma once
// The frontmost application as the X server tells it: the active window from
// _NET_ACTIVE_WINDOW, its process from the X-Resource extension (the window's
// client) or else _NET_WM_PID, its application id from _GTK_APPLICATION_ID or
// else WM_CLASS, and its executable from /proc. Also the two input checks:
// the XTEST extension and XInput2 raw events.
//
// One XCB connection, opened on first use and again after it broke, serves
// every thread: XCB is thread-safe and returns protocol errors as values, so
// a window that vanishes between two requests is only a missing answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop_context.h"
#include "platform/reconnecting.h"

namespace murla::platform::x11 {

class XcbSession;

class X11Desktop {
 public:
  X11Desktop();
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  // nullopt when no X server answers or no window is active.
  std::optional<FrontmostApplication> frontmost_application();
  // The server offers XTEST (synthetic input).
  bool can_post_events();
  // XInput2 raw key events can be selected on the root window.
  bool can_listen_events();

 private:
  Reconnecting<XcbSession> session_;
};

// The class part of a WM_CLASS value ("instance\0class\0"), else its instance
// part; "" when both are empty.
std::string wm_class_application_id(const std::string& wm_class);

}  // namespace murla::platform::x11
