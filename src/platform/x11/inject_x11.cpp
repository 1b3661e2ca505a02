#include "platform/x11/inject_x11.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/atspi/accessibility_bus.h"
#include "platform/dbus/remote_desktop_keyboard.h"
#include "platform/wayland/virtual_keyboard.h"
#include "platform/x11/context_x11.h"
#include "platform/x11/session_front.h"
#include "platform/x11/xtest_keyboard.h"

namespace murla::platform::x11 {
namespace {

// Where a paste keystroke goes: XTest into an X11 window; on a Wayland
// session, into the native window with the focus, the compositor's virtual
// keyboard where it offers one, else the desktop's RemoteDesktop portal.
enum class PasteRoute { XTest, VirtualKeyboard, RemoteDesktop, None };

class X11TextInsertion final : public TextInsertion {
 public:
  explicit X11TextInsertion(std::filesystem::path remote_desktop_token)
      : remote_desktop_(std::move(remote_desktop_token)) {}

  // A native Wayland window has no X window: its application comes with
  // window id 0, which has the focus while no X11 window has it.
  FrontmostIdentity frontmost_identity() override {
    const auto front = session_frontmost(desktop_, bus_);
    if (!front) return {};
    return {front->process_id, front->application_id, front->window_id};
  }

  std::uint32_t activate_window(std::uint32_t process_id, std::uint32_t window_id) override {
    return desktop_.activate_window(process_id, window_id);
  }
  bool window_has_input_focus(std::uint32_t window_id) override {
    return window_id == 0 ? native_wayland_focus(desktop_) : desktop_.window_has_input_focus(window_id);
  }
  WindowClass window_class(std::uint32_t window_id) override {
    return window_id == 0 ? native_window_class(desktop_, bus_) : desktop_.window_class(window_id);
  }

  bool accessibility_trusted() override { return bus_.answers(); }
  bool can_post_events() override {
    const PasteRoute route = paste_route();
    return route == PasteRoute::XTest ? desktop_.can_post_events() : route != PasteRoute::None;
  }

  std::optional<FocusedElementFacts> focused_element(std::uint32_t process_id) override {
    return bus_.focused_element(process_id);
  }
  Status insert_text(std::uint32_t process_id, const std::string& text) override {
    return bus_.insert_text(process_id, text);
  }

  // Into an X11 window through XTest; on a Wayland session, when no X11
  // window has the keyboard focus, into the native window that has it.
  // Nothing is typed when no route reaches it.
  Status press_paste_key(PasteChord chord) override {
    pressed_route_ = paste_route();
    switch (pressed_route_) {
      case PasteRoute::XTest: return keyboard_.press(chord);
      case PasteRoute::VirtualKeyboard: return wayland_keyboard_.press(chord);
      case PasteRoute::RemoteDesktop: return remote_desktop_.press(chord);
      case PasteRoute::None: break;
    }
    return make_error("cg_event_source_unavailable");
  }
  Status release_paste_key() override {
    switch (pressed_route_) {
      case PasteRoute::XTest: return keyboard_.release();
      case PasteRoute::VirtualKeyboard: return wayland_keyboard_.release();
      case PasteRoute::RemoteDesktop: return remote_desktop_.release();
      case PasteRoute::None: break;
    }
    return {};
  }

  void pause_ms(int milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

 private:
  // The RemoteDesktop portal only where the compositor has no virtual
  // keyboard; its session (and the user's answer) comes with the keystroke.
  PasteRoute paste_route() {
    if (!native_wayland_focus(desktop_)) return PasteRoute::XTest;
    if (wayland_keyboard_.available()) return PasteRoute::VirtualKeyboard;
    return remote_desktop_.available() ? PasteRoute::RemoteDesktop : PasteRoute::None;
  }

  X11Desktop desktop_;
  wayland::VirtualKeyboard wayland_keyboard_;
  dbus::RemoteDesktopKeyboard remote_desktop_;
  PasteRoute pressed_route_ = PasteRoute::None;
  atspi::AccessibilityBus bus_;
  XTestKeyboard keyboard_;
};

}  // namespace

std::shared_ptr<TextInsertion> make_text_insertion(const std::filesystem::path& data_dir) {
  return std::make_shared<X11TextInsertion>(data_dir / kRemoteDesktopTokenFile);
}

}  // namespace murla::platform::x11
