#pragma once
// The Wayland clipboard, for the native windows of a Wayland session. Murla
// runs on XWayland, and a compositor may refuse to pass on the X11
// clipboard of a program that does not have the keyboard focus (the
// wlroots-based ones, sway among them, do), so that a paste into a native
// window would give the clipboard's old text. Where the compositor offers
// the data-control interface (zwlr_data_control_manager_v1: sway, Hyprland,
// KDE), the text is made the seat's selection directly. GNOME offers none;
// its XWayland passes the X11 clipboard on.
//
// The connection to the compositor (WAYLAND_DISPLAY) is made at the first
// text, with a thread of its own that serves the text to whoever pastes it
// until another selection replaces it; the thread is joined when the object
// goes.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"

namespace murla::platform::wayland {

class DataControlConnection;

class DataControlClipboard {
 public:
  DataControlClipboard();
  ~DataControlClipboard();
  DataControlClipboard(const DataControlClipboard&) = delete;
  DataControlClipboard& operator=(const DataControlClipboard&) = delete;

  // Makes `text` the selection and waits (a second at most) until the
  // compositor has it. The error says why not: no compositor, no
  // data-control interface (then never tried again), or no answer.
  Status set_text(const std::string& text);

 private:
  std::mutex mutex_;
  std::unique_ptr<DataControlConnection> connection_;
  std::optional<Error> unavailable_;
};

}  // namespace murla::platform::wayland
