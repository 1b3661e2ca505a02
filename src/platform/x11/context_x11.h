#pragma once
// The frontmost application as the X server tells it: the active window from
// _NET_ACTIVE_WINDOW (else, with no window manager naming one, the
// application window that has the keyboard focus, or the one under the
// pointer when the focus follows it), its process from the X-Resource extension (the window's
// client) or else _NET_WM_PID, its application id from _GTK_APPLICATION_ID or
// else WM_CLASS (the window's three asked together), and its executable from
// /proc (read again only for another window or process). Also the two input checks:
// the XTEST extension and XInput2 raw events.
//
// Also what text insertion does with windows: activating one through the
// window manager, whether one is viewable with the keyboard focus, its
// WM_CLASS.
//
// One XCB connection, opened on first use and again after it broke, serves
// every thread: XCB is thread-safe and returns protocol errors as values, so
// a window that vanishes between two requests is only a missing answer.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/desktop_context.h"
#include "platform/reconnecting.h"
#include "platform/text_insertion.h"

namespace murla::platform::x11 {

class XcbSession;

class X11Desktop {
 public:
  X11Desktop();
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  // nullopt when no X server answers or neither an active window nor the
  // keyboard focus names an application's window. Where the answer came
  // from is logged once each time that changes (the first time only when
  // it is not the active window).
  std::optional<FrontmostApplication> frontmost_application();
  // The server offers XTEST (synthetic input).
  bool can_post_events();
  // XInput2 raw key events can be selected on the root window.
  bool can_listen_events();

  // Asks the window manager to activate `window` while it is still one of
  // its clients and belongs to the process, else the process's first client
  // window; answers the window asked for, 0 when there is none or the
  // request could not be sent.
  std::uint32_t activate_window(std::uint32_t process_id, std::uint32_t window);
  // The window is viewable and the keyboard focus is on it or inside it.
  bool window_has_input_focus(std::uint32_t window);
  // The window's WM_CLASS; empty parts when it has none.
  WindowClass window_class(std::uint32_t window);

 private:
  struct KnownExecutable {
    std::uint32_t window;
    std::uint32_t process_id;
    std::string path;
  };
  // The executable of the window's process, read once per window and process.
  std::string executable_for(std::uint32_t window, std::uint32_t process_id);

  enum class FrontSource { ActiveWindow, KeyboardFocus, Nothing, NoServer };
  // Logs where the frontmost application came from when that changed;
  // `focus` is the keyboard focus the answer was looked for at, `root` the
  // screen's root window.
  void note_source(FrontSource source, std::uint32_t focus, std::uint32_t root);

  Reconnecting<XcbSession> session_;
  std::mutex executable_mutex_;
  std::optional<KnownExecutable> last_executable_;
  std::mutex source_mutex_;
  FrontSource last_source_ = FrontSource::ActiveWindow;
};

// The two parts of a WM_CLASS value ("instance\0class\0").
WindowClass split_wm_class(const std::string& wm_class);
// The class part of a WM_CLASS value, else its instance part; "" when both
// are empty.
std::string wm_class_application_id(const std::string& wm_class);

}  // namespace murla::platform::x11
