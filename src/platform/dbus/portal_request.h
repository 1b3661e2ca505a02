#pragma once
// Calls on the desktop portal (org.freedesktop.portal.Desktop) whose answer
// comes later, through the Response signal of a Request object that the
// portal names from the caller's unique name and the call's handle_token:
// the GlobalShortcuts and RemoteDesktop backends share them.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/glib/g_object_ptr.h"

namespace murla::platform::dbus {

inline constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kPortalSession = "org.freedesktop.portal.Session";
inline constexpr int kPortalCallTimeoutMs = 3000;
// The error of a request the user turned down (response 1).
inline constexpr const char* kPortalRefused = "the user refused";

// The portal's "version" of `interface`; nullopt without a portal or without
// that interface.
std::optional<std::uint32_t> portal_interface_version(GDBusConnection* bus, const char* interface);

// A session handle in a response's results (as "o" or, as some portals send
// it, "s"); "" when there is none.
std::string session_handle_of(GVariant* results);

// Closes a portal session; a failure is ignored (the portal closes it anyway
// when the connection goes).
void close_portal_session(GDBusConnection* bus, const std::string& session);

// Requests on `bus`, whose Response signals are dispatched on `context`: the
// caller makes it its thread-default context before the first request and
// keeps it so while it waits.
class PortalRequests {
 public:
  PortalRequests(GDBusConnection* bus, GMainContext* context) : bus_(bus), context_(context) {}

  // A fresh token for a handle_token or session_handle_token.
  std::string next_token();

  using MakeParameters = std::function<GVariant*(GVariantBuilder* options)>;
  // Adds a handle_token to `options`, calls `method` of `interface` with the
  // parameters `make_parameters` builds around them, and waits for the
  // Response: at most `wait`, and while `give_up` answers false (it is asked
  // whenever the context wakes). The results on response 0; else the error
  // kPortalRefused (response 1), "response N", "no response" or the call's.
  Result<glib::GVariantPtr> call(const char* interface, const char* method, GVariantBuilder* options,
                                 const MakeParameters& make_parameters, std::chrono::milliseconds wait,
                                 const std::function<bool()>& give_up);

 private:
  std::string request_path(const std::string& token) const;

  GDBusConnection* bus_;
  GMainContext* context_;
  unsigned tokens_ = 0;
};

}  // namespace murla::platform::dbus
