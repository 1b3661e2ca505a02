/*
 * Lets a second process make the running one toggle, over the session bus. serve_session_trigger
 * connects, registers an object with one method and then claims the bus name; a Toggle call
 * arrives at on_call, which asks the bus for the caller's user ID and runs the callback when it
 * matches this process's. request_toggle is the calling side and turns the outcome into a Status.
 * Calls are handled on the main context that was the thread's default during start, so that
 * context has to be iterated.
 */
#include "platform/session_trigger.h"

#include <gio/gio.h>
#include <unistd.h>

#include <string>

#include "base/logging.h"
#include "platform/glib/g_object_ptr.h"

namespace murla::platform {
namespace {

constexpr std::string_view kTarget = "murla::platform::dbus";
constexpr int kCallTimeoutMs = 5000;

// The interface name has to equal kTriggerInterface, which request_toggle calls, and the method
// name has to equal the one on_call compares with.
constexpr const char* kIntrospection =
    "<node>"
    "  <interface name='com.murla.desktop.Trigger'>"
    "    <method name='Toggle'/>"
    "  </interface>"
    "</node>";

class GdbusTriggerService final : public SessionTriggerService {
 public:
  explicit GdbusTriggerService(std::function<void()> toggle) : toggle_(std::move(toggle)) {}

  // The name goes first, so that new callers stop finding the service before its object
  // disappears. An ID of 0 means that its step was not completed, which lets a half-started
  // service be destroyed as well.
  ~GdbusTriggerService() override {
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_.get(), registration_);
  }
  GdbusTriggerService(const GdbusTriggerService&) = delete;
  GdbusTriggerService& operator=(const GdbusTriggerService&) = delete;

  Status start() {
    glib::GErrorPtr error;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, glib::ErrorOut(error)));
    if (!bus_) return make_error(glib::message_or(error, "no session bus"));
    node_.reset(g_dbus_node_info_new_for_xml(kIntrospection, glib::ErrorOut(error)));
    if (!node_) return make_error(glib::message_or(error, "the trigger interface does not parse"));
    static const GDBusInterfaceVTable vtable{&GdbusTriggerService::on_call, nullptr, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(bus_.get(), std::string(kTriggerObjectPath).c_str(), node_->interfaces[0],
                                          &vtable, this, nullptr, glib::ErrorOut(error));
    if (registration_ == 0) return make_error(glib::message_or(error, "the trigger object was not registered"));
    // Claimed after the object is registered, so a caller that finds the name also finds the
    // object. The request is asynchronous: when another process has the name, start still succeeds
    // and on_name_lost reports it.
    owner_ = g_bus_own_name_on_connection(bus_.get(), std::string(kTriggerBusName).c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          &GdbusTriggerService::on_name_acquired, &GdbusTriggerService::on_name_lost,
                                          this, nullptr);
    return {};
  }

 private:
  struct NodeRelease {
    void operator()(GDBusNodeInfo* node) const { g_dbus_node_info_unref(node); }
  };

  static void on_name_acquired(GDBusConnection*, const gchar* name, gpointer) {
    log::info(kTarget, "{} is served on the session bus: `murla --toggle` reaches this copy", name);
  }
  static void on_name_lost(GDBusConnection*, const gchar* name, gpointer) {
    log::warn(kTarget, "{} is not ours on the session bus: `murla --toggle` reaches another copy, or none", name);
  }

  // Every call is answered at once; the toggle itself is only queued, and
  // only for a caller of this user (the session bus may be shared wider).
  // NOLINTNEXTLINE(readability-function-size): GDBus's method-call signature has eight parameters
  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
    // Each path has to answer the invocation exactly once, since the return functions take it
    // over.
    if (std::string_view(method) != "Toggle") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
      return;
    }
    glib::GErrorPtr error;
    // The bus itself reports the user ID behind the sender's unique name, so the caller does not
    // supply it.
    const glib::GVariantPtr uid(
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, glib::ErrorOut(error)));
    guint32 caller = 0;
    if (uid) g_variant_get(uid.get(), "(u)", &caller);
    // caller is still 0 when the lookup fails, which would equal getuid() in a process of user 0,
    // so the missing reply is tested first.
    if (!uid || caller != ::getuid()) {
      log::warn(kTarget, "Toggle refused: the caller is not of this user ({})",
                uid ? std::to_string(caller) : glib::message_or(error, "unknown"));
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "Murla takes its trigger from its own user only");
      return;
    }
    static_cast<GdbusTriggerService*>(self)->toggle_();
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::function<void()> toggle_;
  glib::GObjectPtr<GDBusConnection> bus_;
  std::unique_ptr<GDBusNodeInfo, NodeRelease> node_;
  guint registration_ = 0;
  guint owner_ = 0;
};

}  // namespace

Result<std::unique_ptr<SessionTriggerService>> serve_session_trigger(std::function<void()> toggle) {
  auto service = std::make_unique<GdbusTriggerService>(std::move(toggle));
  // On failure service is destroyed here, which undoes the steps start completed.
  if (auto started = service->start(); !started) return started.take_error();
  return std::unique_ptr<SessionTriggerService>(std::move(service));
}

Status request_toggle() {
  glib::GErrorPtr error;
  const glib::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, glib::ErrorOut(error)));
  if (!bus)
    return make_error(std::string(kMurlaNotRunning) + " (no session bus: " + glib::message_or(error, "unknown") + ")");
  // NO_AUTO_START keeps the bus from launching a service to answer; a missing name then comes back
  // as one of the two errors tested below. Other failures, such as AccessDenied from on_call or a
  // timeout, keep their own message.
  const glib::GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), std::string(kTriggerBusName).c_str(), std::string(kTriggerObjectPath).c_str(),
      std::string(kTriggerInterface).c_str(), "Toggle", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kCallTimeoutMs, nullptr, glib::ErrorOut(error)));
  if (reply) return {};
  if (error && (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))) {
    return make_error(std::string(kMurlaNotRunning));
  }
  return make_error(glib::message_or(error, "the Toggle call failed"));
}

}  // namespace murla::platform
