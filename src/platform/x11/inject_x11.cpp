#include "platform/x11/inject_x11.h"

#include <chrono>
#include <thread>

#include "platform/atspi/accessibility_bus.h"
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
  bool can_post_events() override { return desktop_.can_post_events(); }

  std::optional<FocusedElementFacts> focused_element(std::uint32_t process_id) override {
    return bus_.focused_element(process_id);
  }
  Status insert_text(std::uint32_t process_id, const std::string& text) override {
    return bus_.insert_text(process_id, text);
  }

  Status press_paste_key(PasteChord chord) override { return keyboard_.press(chord); }
  Status release_paste_key() override { return keyboard_.release(); }

  void pause_ms(int milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

 private:
  X11Desktop desktop_;
  atspi::AccessibilityBus bus_;
  XTestKeyboard keyboard_;
};

}  // namespace

std::shared_ptr<TextInsertion> make_text_insertion() { return std::make_shared<X11TextInsertion>(); }

}  // namespace murla::platform::x11
