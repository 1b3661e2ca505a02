#pragma once
// What the desktop tells about the application the user is working in, and
// what it allows this process to do with input. Backends: X11 with AT-SPI
// (platform/x11, platform/atspi) and the simulated desktop (platform/sim).

#include <cstdint>
#include <optional>
#include <string>

namespace murla::platform {

// The application that owns the active window.
struct FrontmostApplication {
  std::uint32_t process_id = 0;  // 0 when the window's process is not known
  std::string application_id;    // "" when the window names none
  std::string name;              // "" when unknown
  std::string executable_path;   // "" when unreadable
  std::uint32_t window_id = 0;   // the active X window itself
};

// What the accessibility tree says about an application's focused element.
struct FocusedElementFacts {
  bool editable_text = false;  // offers the editable-text interface
  bool text = false;           // offers the text interface (a caret position)
  bool editable = false;       // its state says it takes typed text
  bool read_only = false;      // its state says it is read-only
  bool password = false;       // its role is password text
};

class DesktopContext {
 public:
  virtual ~DesktopContext() = default;
  // The application of the active window, or nullopt when no window is active.
  virtual std::optional<FrontmostApplication> frontmost_application() = 0;
  // The focused element of the application with this process id, or nullopt
  // when accessibility does not answer or nothing has the focus there.
  virtual std::optional<FocusedElementFacts> focused_element(std::uint32_t process_id) = 0;
};

// The three input permissions, checked without asking anyone.
struct PermissionChecks {
  bool post_event = false;     // synthetic key events can be sent
  bool listen_event = false;   // raw key events can be listened to
  bool accessibility = false;  // the accessibility bus answers
};

class PermissionProbe {
 public:
  virtual ~PermissionProbe() = default;
  virtual PermissionChecks check() = 0;
};

}  // namespace murla::platform
