#pragma once
// The trigger by command: `murla --toggle` asks the running copy of Murla,
// over the session bus, to act as if its trigger key had been tapped. The
// running copy owns the name "com.murla.desktop" and serves the method
// Toggle of "com.murla.desktop.Trigger" at "/com/murla/desktop/Trigger";
// it answers only callers of its own user. The single-instance socket and
// its "activate" request are not involved. Backend: GDBus
// (platform/dbus/session_trigger.cpp).

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace murla::platform {

inline constexpr std::string_view kTriggerBusName = "com.murla.desktop";
inline constexpr std::string_view kTriggerObjectPath = "/com/murla/desktop/Trigger";
inline constexpr std::string_view kTriggerInterface = "com.murla.desktop.Trigger";
// request_toggle's error when no copy of Murla owns the name.
inline constexpr std::string_view kMurlaNotRunning = "Murla is not running";

// While it lives the name is owned (or queued for, when another copy of
// this user holds it) and Toggle is served. Made and dropped on the main
// thread; `toggle` runs there, once per call from this user.
class SessionTriggerService {
 public:
  virtual ~SessionTriggerService() = default;
};
Result<std::unique_ptr<SessionTriggerService>> serve_session_trigger(std::function<void()> toggle);

// Calls Toggle on the running copy and waits for its answer. The error is
// kMurlaNotRunning, or the bus's own message.
Status request_toggle();

}  // namespace murla::platform
