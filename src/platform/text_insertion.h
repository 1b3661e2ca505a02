#pragma once
// What text insertion needs of the desktop: which application is in front,
// bringing another one to the front, direct insertion into an application's
// focused text element, and a synthetic paste keystroke. Backends: X11 with
// EWMH, XTest and AT-SPI (platform/x11/inject_x11) and the simulated desktop
// (platform/sim). The clipboard is the desktop framework's (App::clipboard).

#include <cstdint>
#include <string>

#include "base/result.h"

namespace murla::platform {

// The frontmost application: its process id (0 when none or unknown) and
// its application id ("" when none).
struct FrontmostIdentity {
  std::uint32_t process_id = 0;
  std::string application_id;
};

class TextInsertion {
 public:
  virtual ~TextInsertion() = default;
  virtual FrontmostIdentity frontmost_identity() = 0;
  // Asks the window manager to activate a window of the process; false when
  // the process has no window or the request could not be sent. Main thread.
  virtual bool activate_application(std::uint32_t process_id) = 0;
  // The accessibility bus answers (direct insertion may be tried).
  virtual bool accessibility_trusted() = 0;
  // Synthetic key events can be sent.
  virtual bool can_post_events() = 0;
  // Inserts the text at the caret of the process's focused element. The
  // error is the reason code: "ax_application_unavailable",
  // "ax_focused_element_error_{code}", "ax_focused_element_type_invalid",
  // "ax_selected_text_not_settable_{code}", "ax_selected_text_error_{code}".
  virtual Status insert_text(std::uint32_t process_id, const std::string& text) = 0;
  // The paste keystroke (Control+V) into the focused window, as two halves;
  // the error is "cg_event_source_unavailable", "cg_keydown_unavailable" or
  // "cg_keyup_unavailable".
  virtual Status press_paste_key() = 0;
  virtual Status release_paste_key() = 0;
  // Waits between checks and between the halves of a keystroke.
  virtual void pause_ms(int milliseconds) = 0;
};

}  // namespace murla::platform
