#include "platform/x11/inject_x11.h"

#include <chrono>
#include <thread>

#include "platform/atspi/accessibility_bus.h"
#include "platform/display_session.h"
#include "platform/wayland/virtual_keyboard.h"
#include "platform/x11/context_x11.h"
#include "platform/x11/xtest_keyboard.h"

namespace murla::platform::x11 {
namespace {

class X11TextInsertion final : public TextInsertion {
 public:
  FrontmostIdentity frontmost_identity() override {
    const auto front = desktop_.frontmost_application();
    if (!front) return {};
    return {front->process_id, front->application_id, front->window_id};
  }

  std::uint32_t activate_window(std::uint32_t process_id, std::uint32_t window_id) override {
    return desktop_.activate_window(process_id, window_id);
  }
  bool window_has_input_focus(std::uint32_t window_id) override { return desktop_.window_has_input_focus(window_id); }
  WindowClass window_class(std::uint32_t window_id) override { return desktop_.window_class(window_id); }

  bool accessibility_trusted() override { return bus_.answers(); }
  bool can_post_events() override {
    return paste_through_wayland() ? wayland_keyboard_.available() : desktop_.can_post_events();
  }

  std::optional<FocusedElementFacts> focused_element(std::uint32_t process_id) override {
    return bus_.focused_element(process_id);
  }
  Status insert_text(std::uint32_t process_id, const std::string& text) override {
    return bus_.insert_text(process_id, text);
  }

  // Into an X11 window through XTest; on a Wayland session, when no X11
  // window has the keyboard focus, into the native window that has it
  // through the compositor's virtual keyboard.
  Status press_paste_key(PasteChord chord) override {
    pressed_through_wayland_ = paste_through_wayland();
    return pressed_through_wayland_ ? wayland_keyboard_.press(chord) : keyboard_.press(chord);
  }
  Status release_paste_key() override {
    return pressed_through_wayland_ ? wayland_keyboard_.release() : keyboard_.release();
  }

  void pause_ms(int milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

 private:
  bool paste_through_wayland() {
    if (!wayland_session()) return false;
    const auto front = desktop_.frontmost_application();
    return !front || front->window_id == 0 || !desktop_.window_has_input_focus(front->window_id);
  }

  X11Desktop desktop_;
  wayland::VirtualKeyboard wayland_keyboard_;
  bool pressed_through_wayland_ = false;
  atspi::AccessibilityBus bus_;
  XTestKeyboard keyboard_;
};

}  // namespace

std::shared_ptr<TextInsertion> make_text_insertion() { return std::make_shared<X11TextInsertion>(); }

}  // namespace murla::platform::x11
