#pragma once
// Windows of the desktop framework: how one is described, and the handle
// through which code operates on it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/rgba_image.h"

namespace murla::platform {

struct WindowSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

struct WindowPosition {
  int x = 0;
  int y = 0;
  friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

// The primary display: its size in physical pixels and its scale factor,
// and where it starts in the screen (logical points; on X11 a monitor need
// not start at 0,0).
struct DisplayInfo {
  int width = 0;
  int height = 0;
  double scale = 1.0;
  int origin_x = 0;
  int origin_y = 0;
};

struct RgbColor {
  int red = 0;
  int green = 0;
  int blue = 0;
  friend bool operator==(const RgbColor&, const RgbColor&) = default;
};

struct WindowConfig {
  std::string label;
  std::string page = "index.html";  // an application page, served at the app's own origin
  std::string title;
  WindowSize inner_size{800, 600};
  std::optional<WindowSize> min_inner_size;
  std::optional<WindowSize> max_inner_size;
  bool centered = true;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool transparent = false;
  // What a transparent window draws behind its page where it cannot be
  // see-through (no compositing manager runs): an opaque colour instead of
  // whatever the screen's pixels happen to hold.
  RgbColor opaque_background{255, 255, 255};
  bool decorations = true;
  bool shadow = true;
  bool hidden_title = false;          // the title is set but not drawn in the title bar
  bool transparent_titlebar = false;  // drawn by the app's own bar (see the GTK backend)
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool background_throttling = true;  // false: the page keeps full speed while hidden or covered
  // false: the window is built without loading its page; the page loads at
  // the first load_page() or show().
  bool load_page_at_creation = true;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status unminimize() = 0;
  virtual Status minimize() = 0;
  virtual Status close() = 0;    // asks to close: the window-event handler may refuse
  virtual Status destroy() = 0;  // closes without asking
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Status set_size(WindowSize size) = 0;
  virtual Result<WindowSize> inner_size() const = 0;
  // The frame included, in logical units.
  virtual Result<WindowPosition> outer_position() const = 0;
  virtual Result<WindowSize> outer_size() const = 0;
  virtual Status center() = 0;
  virtual Status set_title(const std::string& title) = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Status set_focusable(bool focusable) = 0;
  virtual Status toggle_maximize() = 0;
  virtual Status set_position(int x, int y) = 0;
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  // The window's icon at every size of the set, so the window manager and
  // the task list pick the size they show rather than scale one picture.
  virtual Status set_icon(const IconSet& icon) = 0;

  // Runs `body` as the body of an async function in the page and hands the
  // awaited result, as JSON text, to `done` on the main thread.
  virtual void evaluate_async(const std::string& body, std::function<void(Result<std::string>)> done) = 0;

  // Starts loading the window's page unless it has been started already.
  virtual Status load_page() = 0;
  // Calls `done` once, on the main thread: with true when the page has
  // painted its first content (text or an image; an empty page paints none),
  // with false when `limit` has passed first. Main thread only; a later call
  // replaces an earlier one that has not been answered.
  virtual void when_first_content_painted(std::chrono::milliseconds limit, std::function<void(bool painted)> done) = 0;
};

}  // namespace murla::platform
