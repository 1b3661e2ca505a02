#pragma once
// What text insertion needs of the desktop: which application and window are
// in front, bringing a window back to the front, whether a window can take
// typed text, direct insertion into an application's focused text element,
// and a synthetic paste keystroke. Backends: X11 with EWMH, XTest and AT-SPI
// (platform/x11/inject_x11) and the simulated desktop (platform/sim). The
// clipboard is the desktop framework's (App::clipboard).

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/desktop_context.h"

namespace murla::platform {

// The frontmost application: its process id (0 when none or unknown), its
// application id ("" when none) and its active window (0 when none).
struct FrontmostIdentity {
  std::uint32_t process_id = 0;
  std::string application_id;
  std::uint32_t window_id = 0;
};

// The two parts of a window's WM_CLASS.
struct WindowClass {
  std::string instance;
  std::string klass;
};

// The keystrokes that paste: Control+V in most programs, Control+Shift+V in
// terminal emulators (where Control+V types a control character), and
// Shift+Insert, which pastes the PRIMARY selection in xterm and its kin and
// the clipboard in Emacs.
enum class PasteChord { ControlV, ControlShiftV, ShiftInsert };

class TextInsertion {
 public:
  virtual ~TextInsertion() = default;
  virtual FrontmostIdentity frontmost_identity() = 0;
  // Asks the window manager to activate the window when it is still there,
  // else a window of the process; answers the window asked for, 0 when the
  // process has no window or the request could not be sent. Main thread.
  virtual std::uint32_t activate_window(std::uint32_t process_id, std::uint32_t window_id) = 0;
  // The window can be seen and has the keyboard focus: keys go to it.
  virtual bool window_has_input_focus(std::uint32_t window_id) = 0;
  virtual WindowClass window_class(std::uint32_t window_id) = 0;
  // The accessibility bus answers (direct insertion may be tried).
  virtual bool accessibility_trusted() = 0;
  // Synthetic key events can be sent.
  virtual bool can_post_events() = 0;
  // The process's focused element as it is now; nullopt when accessibility
  // does not tell.
  virtual std::optional<FocusedElementFacts> focused_element(std::uint32_t process_id) = 0;
  // Inserts the text into the process's focused element, in place of its
  // selection or else at its caret, and leaves the caret after it. The error
  // is the reason code: "ax_application_unavailable",
  // "ax_focused_element_error_{code}", "ax_focused_element_type_invalid",
  // "ax_selected_text_not_settable_{code}", "ax_selected_text_error_{code}".
  virtual Status insert_text(std::uint32_t process_id, const std::string& text) = 0;
  // The paste keystroke into the focused window, as two halves: the press
  // holds the chord's keys down (one that fails half way lets go of what it
  // held), the release lets go of exactly the keys the press held. The error
  // is "cg_event_source_unavailable", "cg_keydown_unavailable" or
  // "cg_keyup_unavailable".
  virtual Status press_paste_key(PasteChord chord) = 0;
  virtual Status release_paste_key() = 0;
  // Waits between checks and between the halves of a keystroke.
  virtual void pause_ms(int milliseconds) = 0;
};

}  // namespace murla::platform
