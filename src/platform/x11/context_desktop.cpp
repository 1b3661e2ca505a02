// The real desktop: the X server's frontmost application (on a Wayland
// session, when a native window has the focus, the accessibility bus's
// active application) with the accessibility bus's focused element, and the
// permission checks of both.

#include "platform/atspi/accessibility_bus.h"
#include "platform/system_desktop.h"
#include "platform/x11/context_x11.h"
#include "platform/x11/session_front.h"

namespace murla::platform {
namespace {

class SystemDesktop final : public DesktopContext, public PermissionProbe {
 public:
  std::optional<FrontmostApplication> frontmost_application() override {
    return x11::session_frontmost(x11_, accessibility_);
  }
  std::optional<FocusedElementFacts> focused_element(std::uint32_t process_id) override {
    return accessibility_.focused_element(process_id);
  }
  PermissionChecks check() override {
    return {.post_event = x11_.can_post_events(),
            .listen_event = x11_.can_listen_events(),
            .accessibility = accessibility_.answers()};
  }

 private:
  x11::X11Desktop x11_;
  atspi::AccessibilityBus accessibility_;
};

std::shared_ptr<SystemDesktop> shared_desktop() {
  static const auto desktop = std::make_shared<SystemDesktop>();
  return desktop;
}

}  // namespace

std::shared_ptr<DesktopContext> system_desktop_context() { return shared_desktop(); }
PermissionProbe& system_permission_probe() { return *shared_desktop(); }

}  // namespace murla::platform
