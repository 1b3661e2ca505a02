/*
 * Turns the portal's two-part requests into blocking calls: the method call yields a handle, and
 * the outcome comes later as a Response signal, which `call` waits for by running the main context
 * itself. The signal's path is worked out from a token beforehand, so the subscription can be in
 * place before the portal hears of the request.
 */
#include "platform/dbus/portal_request.h"

namespace murla::platform::dbus {

std::optional<std::uint32_t> portal_interface_version(GDBusConnection* bus, const char* interface) {
  if (bus == nullptr) return std::nullopt;
  const glib::GVariantPtr answer(g_dbus_connection_call_sync(
      bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, "version"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kPortalCallTimeoutMs, nullptr, nullptr));
  if (!answer) return std::nullopt;
  GVariant* boxed = nullptr;
  // Properties.Get wraps its value in a variant. Unpacking "v" gives a new reference, which
  // `value` then releases.
  g_variant_get(answer.get(), "(v)", &boxed);
  const glib::GVariantPtr value(boxed);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(value.get());
}

std::string session_handle_of(GVariant* results) {
  if (results == nullptr) return "";
  const glib::GVariantPtr value(g_variant_lookup_value(results, "session_handle", nullptr));
  if (!value) return "";
  // g_variant_get_string takes both of these types but not others, so the type is checked first.
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH) &&
      !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
    return "";
  }
  return g_variant_get_string(value.get(), nullptr);
}

void close_portal_session(GDBusConnection* bus, const std::string& session) {
  if (bus == nullptr || session.empty()) return;
  const glib::GVariantPtr closed(g_dbus_connection_call_sync(bus, kPortal, session.c_str(), kPortalSession, "Close",
                                                             nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                             kPortalCallTimeoutMs, nullptr, nullptr));
}

// The count goes up before use, giving "murla1", "murla2" and so on. Tokens differ only within one
// PortalRequests object; a new object starts again at 1.
std::string PortalRequests::next_token() { return "murla" + std::to_string(++tokens_); }

// The path must match the one the portal derives itself, or the Response is never seen: with the
// unique name ":1.42" and the token "murla2" it ends in "/request/1_42/murla2".
std::string PortalRequests::request_path(const std::string& token) const {
  std::string sender = g_dbus_connection_get_unique_name(bus_);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

Result<glib::GVariantPtr> PortalRequests::call(const char* interface, const char* method, GVariantBuilder* options,
                                               const MakeParameters& make_parameters, std::chrono::milliseconds wait,
                                               const std::function<bool()>& give_up) {
  const std::string token = next_token();
  // The token has to go in before `make_parameters` runs, because building the parameters uses up
  // the `options` builder.
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  struct Answer {
    bool done = false;
    bool timed_out = false;
    guint32 response = 2;
    glib::GVariantPtr results;
  } answer;
  // Runs inside g_main_context_iteration below, on the waiting thread, so `answer` can live on the
  // stack without a lock. Both the subscription and the clock point at it and must be gone before
  // this function returns.
  const auto on_response = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, gpointer data) {
    auto* a = static_cast<Answer*>(data);
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &a->response, &results);
    // The "@a{sv}" format hands over a new reference, which `results` takes over.
    a->results.reset(results);
    a->done = true;
  };
  // Subscribed before the call, so that an answer sent at once is not missed.
  const std::string path = request_path(token);
  const guint subscription =
      g_dbus_connection_signal_subscribe(bus_, kPortal, "org.freedesktop.portal.Request", "Response", path.c_str(),
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);
  glib::GErrorPtr error;
  const glib::GVariantPtr handle(g_dbus_connection_call_sync(
      bus_, kPortal, kPortalPath, interface, method, make_parameters(options), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, kPortalCallTimeoutMs, nullptr, glib::ErrorOut(error)));
  if (!handle) {
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    return make_error(glib::message_or(error, "no answer"));
  }
  // The clock wakes the context once the wait is over.
  const std::unique_ptr<GSource, glib::ReleaseWith<g_source_unref>> clock(
      g_timeout_source_new(static_cast<guint>(wait.count())));
  // Without this source the blocking iteration could sleep past `wait`, as the loop tests its
  // conditions only between wake-ups.
  g_source_set_callback(
      clock.get(),
      [](gpointer data) {
        static_cast<Answer*>(data)->timed_out = true;
        return G_SOURCE_REMOVE;
      },
      &answer, nullptr);
  g_source_attach(clock.get(), context_);
  while (!answer.done && !answer.timed_out && !give_up()) g_main_context_iteration(context_, TRUE);
  // The smart pointer drops only its own reference. Destroying the source detaches it from the
  // context, which would otherwise fire it later into a dead `answer`.
  g_source_destroy(clock.get());
  g_dbus_connection_signal_unsubscribe(bus_, subscription);
  // `timed_out` is not consulted here, so a Response dispatched in the same iteration as the clock
  // still counts.
  if (!answer.done) return make_error("no response");
  if (answer.response == 1) return make_error(kPortalRefused);
  if (answer.response != 0) return make_error("response " + std::to_string(answer.response));
  return std::move(answer.results);
}

}  // namespace murla::platform::dbus
