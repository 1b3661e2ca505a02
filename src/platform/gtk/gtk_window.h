#pragma once
// A window of the GTK backend: a top-level GTK window holding the web view
// of one application page. Every operation runs on the main thread: at once
// when called there, otherwise posted (the operation's own failure is then
// not reported).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/gtk/main_loop_gate.h"
#include "platform/window.h"

namespace murla::platform::gtk {

// What a window reports to the application, each with the window's label.
struct WindowCallbacks {
  // A command message from the page; false when it was not taken.
  std::function<bool(const std::string& label, WebKitWebView* view, JSCValue* message, WebKitScriptMessageReply* reply)>
      script_message;
  // The user or the page asked to close the window; true keeps it open.
  std::function<bool(const std::string& label)> close_requested;
  std::function<void(const std::string& label)> destroyed;
  std::function<void(const std::string& label)> focused;
  // Ctrl+Q in the window.
  std::function<void()> quit;
};

// Sets the icon of `window` at every size of `icon`; with no window, the
// default icon of every window that sets none of its own.
void apply_icon_list(GtkWindow* window, const IconSet& icon);

class GtkWindowHandle : public Window {
 public:
  // Builds the window and its web view in `context` (main thread only). The
  // page is loaded and the window shown by `load_and_show`, once the caller
  // has registered the handle.
  static std::shared_ptr<GtkWindowHandle> create(std::shared_ptr<MainLoopGate> gate, WindowConfig config,
                                                 WebKitWebContext* context, WindowCallbacks callbacks);

  virtual void load_and_show() = 0;
  virtual WebKitWebView* view() const = 0;
  virtual bool destroyed() const = 0;
  // After GTK has destroyed the widget: every operation then fails.
  virtual void mark_destroyed() = 0;
  virtual GtkWindow* gtk_window() const = 0;
};

}  // namespace murla::platform::gtk
