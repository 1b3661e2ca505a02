#pragma once
// A client of the accessibility bus (AT-SPI over D-Bus): whether it answers,
// and the focused element of an application, found by its process id.
//
// The focused element is looked for in the application's active window (the
// one whose state is active; the only one when it has one) by the bus's
// search (Collection) where the toolkit offers it (GTK 3, browsers), else by
// a walk down its tree (GTK 4, Qt): nothing of it comes from the window
// system.
//
// It speaks the bus protocol through a private GDBus connection of its own
// rather than through libatspi: libatspi keeps process-wide state that GTK's
// own accessibility bridge in this process shares, and is not safe to call
// from the observer and delivery threads. Every call is bounded by a
// time-out, so a hung application cannot stall a capture for long.
//
// All the clients of the process that live at the same time share one
// connection, and with it what it found: each application's root and the
// element focused there last, which the next look at the same application
// checks first (the context observer looks every 250 ms, so an insertion
// usually finds its element known).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

#include "platform/desktop_context.h"
#include "platform/reconnecting.h"

namespace murla::platform::atspi {

class BusConnection;

class AccessibilityBus {
 public:
  // Each request to another process waits at most this long.
  static constexpr int kCallTimeoutMs = 400;

  AccessibilityBus();
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  // The bus is reachable and its registry answers: asked once per
  // connection, and again after the registry failed to answer (its every
  // answer is noted), so that a check before each insertion costs nothing.
  bool answers();
  // nullopt when the bus does not answer, the application is not on it, or
  // nothing in it has the focus.
  std::optional<FocusedElementFacts> focused_element(std::uint32_t process_id);

  // The application one of whose windows is active (its state says so),
  // other than the process `except`: on a Wayland session the only word of
  // which native window the user is in, since the window system tells no
  // other program. Its name is the application's accessible name (GTK's
  // program name). nullopt when the bus does not answer or no window of
  // another process is active.
  struct ActiveApplication {
    std::uint32_t process_id = 0;
    std::string name;
  };
  std::optional<ActiveApplication> active_application(std::uint32_t except);
  // Inserts the text at the caret of the process's focused element through
  // its editable-text interface. The error is the reason code of text
  // insertion: "ax_application_unavailable", "ax_focused_element_error_0",
  // "ax_selected_text_not_settable_0" (no editable text there, or read-only
  // or password text, or text whose length cannot be read),
  // "ax_selected_text_error_0" (the element refused, or answered yes and
  // its text did not change).
  Status insert_text(std::uint32_t process_id, const std::string& text);

 private:
  std::shared_ptr<Reconnecting<BusConnection>> connection_;
};

}  // namespace murla::platform::atspi
