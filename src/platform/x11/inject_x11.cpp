// Xlib first: it defines Status as a macro, which would hide murla::Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include "platform/x11/inject_x11.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/atspi/accessibility_bus.h"
#include "platform/x11/context_x11.h"
#include "platform/x11/x_display.h"

namespace murla::platform::x11 {
namespace {

// A property of 32-bit items of one type; empty when absent or of another type.
std::vector<unsigned long> read_items(Display* display, ::Window window, const char* name, Atom item_type, long max) {
  std::vector<unsigned long> items;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, max, False, item_type, &type, &format,
                         &count, &after, &data) != Success) {
    return items;
  }
  XPtr<unsigned char> owned(data);
  if (type != item_type || format != 32 || data == nullptr) return items;
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  items.assign(values, values + count);
  return items;
}

// The windows of the window manager's client list, in its order.
std::vector<unsigned long> client_windows(Display* display) {
  return read_items(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW, 4096);
}

std::uint32_t window_process(Display* display, ::Window window) {
  const auto pid = read_items(display, window, "_NET_WM_PID", XA_CARDINAL, 1);
  return pid.size() == 1 ? static_cast<std::uint32_t>(pid.front()) : 0;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

class X11TextInsertion final : public TextInsertion {
 public:
  FrontmostIdentity frontmost_identity() override {
    const auto front = desktop_.frontmost_application();
    if (!front) return {};
    return {front->process_id, front->application_id};
  }

  bool activate_application(std::uint32_t process_id) override {
    std::lock_guard lock(mutex_);
    Display* display = connection();
    if (display == nullptr || process_id == 0) return false;
    // A window that went away between listing and asking must not end the
    // process through Xlib's default error handler.
    auto* previous = XSetErrorHandler(&ignore_x_errors);
    ::Window target = None;
    for (const ::Window window : client_windows(display)) {
      if (window_process(display, window) == process_id) {
        target = window;
        break;
      }
    }
    bool sent = false;
    if (target != None) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = target;
      event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;  // the request comes on the user's behalf (a pager-like source)
      event.xclient.data.l[1] = CurrentTime;
      event.xclient.data.l[2] = 0;
      sent = XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                        &event) != 0;
      XSync(display, False);
    }
    XSetErrorHandler(previous);
    return sent;
  }

  bool accessibility_trusted() override { return bus_.answers(); }
  bool can_post_events() override { return desktop_.can_post_events(); }

  Status insert_text(std::uint32_t process_id, const std::string& text) override {
    return bus_.insert_text(process_id, text);
  }

  Status press_paste_key() override {
    std::lock_guard lock(mutex_);
    Display* display = connection();
    if (display == nullptr) return make_error("cg_event_source_unavailable");
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(display, XK_v);
    if (control == 0 || v == 0) return make_error("cg_keydown_unavailable");
    if (!XTestFakeKeyEvent(display, control, True, CurrentTime) || !XTestFakeKeyEvent(display, v, True, CurrentTime)) {
      return make_error("cg_keydown_unavailable");
    }
    XFlush(display);
    return {};
  }

  Status release_paste_key() override {
    std::lock_guard lock(mutex_);
    Display* display = connection();
    if (display == nullptr) return make_error("cg_keyup_unavailable");
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(display, XK_v);
    const bool released = XTestFakeKeyEvent(display, v, False, CurrentTime) != 0;
    const bool control_released = XTestFakeKeyEvent(display, control, False, CurrentTime) != 0;
    XFlush(display);
    if (!released || !control_released) return make_error("cg_keyup_unavailable");
    return {};
  }

  void pause_ms(int milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

 private:
  // This object's own connection, opened on first use and again after it
  // broke.
  Display* connection() {
    if (!display_) {
      display_ = open_display();
      int event_base = 0, error_base = 0, major = 0, minor = 0;
      if (display_ && !XTestQueryExtension(display_.get(), &event_base, &error_base, &major, &minor)) display_.reset();
    }
    return display_.get();
  }

  X11Desktop desktop_;
  atspi::AccessibilityBus bus_;
  std::mutex mutex_;
  DisplayPtr display_;
};

}  // namespace

std::shared_ptr<TextInsertion> make_text_insertion() { return std::make_shared<X11TextInsertion>(); }

}  // namespace murla::platform::x11
