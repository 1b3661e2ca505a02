#pragma once
// The paste keystroke into a native Wayland window through the desktop's
// RemoteDesktop portal (org.freedesktop.portal.RemoteDesktop: GNOME and KDE,
// whose compositors offer no virtual keyboard). The first keystroke opens a
// session for the keyboard alone, which the desktop asks the user to allow
// (before that nothing is asked: the keystroke comes after the checks that
// the target takes it);
// it then stays open while Murla runs (GNOME shows a remote-control
// indicator meanwhile). Where the portal lets the permission persist
// (version 2), the restore token it hands out is kept in a private file, and
// the session of the next start is opened with it, without asking again. A
// refusal holds until Murla starts again: the user is never asked at every
// paste. Keys go as keysyms, so the chord is the same whatever the layout.
// The keys reach the surface with the keyboard focus: the caller checks
// that it is the target's first. A release lets go of exactly the keys the
// press held. Safe to call from any thread, one call at a time.

#include <filesystem>
#include <memory>

#include "base/result.h"
#include "platform/text_insertion.h"

namespace murla::platform::dbus {

class RemoteDesktopSession;

class RemoteDesktopKeyboard {
 public:
  explicit RemoteDesktopKeyboard(std::filesystem::path restore_token_file);
  ~RemoteDesktopKeyboard();
  RemoteDesktopKeyboard(const RemoteDesktopKeyboard&) = delete;
  RemoteDesktopKeyboard& operator=(const RemoteDesktopKeyboard&) = delete;

  // The desktop has the portal and the user has not refused it: a session
  // is open or may be asked for. Opens nothing.
  bool available();
  // Keys can be sent: the session is open, or opens now (which may ask the
  // user and wait for the answer); false without the portal, after a
  // refusal, or when the session could not be opened.
  bool ready();
  // Opens the session when none is open. "cg_event_source_unavailable" when
  // not ready, "cg_keydown_unavailable" when the portal refused a key.
  Status press(PasteChord chord);
  // "cg_keyup_unavailable" when the keys could not be let go of.
  Status release();

 private:
  std::unique_ptr<RemoteDesktopSession> session_;
};

}  // namespace murla::platform::dbus
