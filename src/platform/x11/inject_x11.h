#pragma once
// Text insertion on this desktop: the frontmost application and window from
// the X server, activation through the window manager (an EWMH
// _NET_ACTIVE_WINDOW request for the captured window, else a window of the
// process), direct insertion over the accessibility bus, and the paste
// keystroke through XTest in the keyboard map the server has now (on a
// Wayland session, into a native window, through the compositor's virtual
// keyboard or the desktop's RemoteDesktop portal). Every X
// request goes through XCB, which returns errors as values: no process-wide
// Xlib error handler is touched.

#include <filesystem>
#include <memory>

#include "platform/text_insertion.h"

namespace murla::platform::x11 {

// The RemoteDesktop portal's restore token, in the data folder.
inline constexpr const char* kRemoteDesktopTokenFile = "remote-desktop-token";

// `data_dir` keeps what the insertion keeps between runs.
std::shared_ptr<TextInsertion> make_text_insertion(const std::filesystem::path& data_dir);

}  // namespace murla::platform::x11
