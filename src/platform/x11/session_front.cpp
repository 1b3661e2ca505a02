/*
 * Picks between two sources for the application in front. native_wayland_focus decides: while it
 * is false the X server's answer is passed on as it stands, otherwise the accessibility bus is
 * asked, with this process's own id handed to the query. Both public lookups go through
 * native_front for the bus answer, so they share one rule for when the bus counts.
 */
#include "platform/x11/session_front.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/display_session.h"

namespace murla::platform::x11 {
namespace {

// The native application the accessibility bus shows active, when no X11
// window has the keyboard focus on a Wayland session.
std::optional<atspi::AccessibilityBus::ActiveApplication> native_front(X11Desktop& x11, atspi::AccessibilityBus& bus) {
  if (!native_wayland_focus(x11)) return std::nullopt;
  return bus.active_application(static_cast<std::uint32_t>(::getpid()));
}

}  // namespace

bool native_wayland_focus(X11Desktop& x11) {
  if (!wayland_session()) return false;
  const auto front = x11.frontmost_application();
  return !front || front->window_id == 0 || !x11.window_has_input_focus(front->window_id);
}

std::optional<FrontmostApplication> session_frontmost(X11Desktop& x11, atspi::AccessibilityBus& bus) {
  if (!native_wayland_focus(x11)) return x11.frontmost_application();
  const auto native = native_front(x11, bus);
  if (!native) return std::nullopt;
  FrontmostApplication app;
  app.process_id = native->process_id;
  app.application_id = native->name;
  app.name = native->name;
  std::error_code ec;
  // The link can fail to resolve, for instance when the process has exited; the error code form
  // keeps that from throwing, and the path then stays unset.
  const auto executable = std::filesystem::read_symlink("/proc/" + std::to_string(native->process_id) + "/exe", ec);
  if (!ec) app.executable_path = executable.string();
  return app;
}

WindowClass native_window_class(X11Desktop& x11, atspi::AccessibilityBus& bus) {
  const auto native = native_front(x11, bus);
  if (!native) return {};
  return {native->name, native->name};
}

}  // namespace murla::platform::x11
