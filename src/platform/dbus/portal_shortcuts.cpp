#include "platform/portal_shortcuts.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/logging.h"
#include "platform/glib/g_object_ptr.h"

namespace murla::platform {
namespace {

constexpr std::string_view kTarget = "murla::platform::dbus";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr int kCallTimeoutMs = 3000;
// BindShortcuts waits for the user to confirm the shortcut in the desktop's dialog.
constexpr auto kResponseWait = std::chrono::minutes(2);

class PortalKeySource final : public KeyEventSource {
 public:
  explicit PortalKeySource(ShortcutKeyLookup key) : key_(std::move(key)), context_(g_main_context_new()) {}
  ~PortalKeySource() override {
    remove();
    g_main_context_unref(context_);
  }
  PortalKeySource(const PortalKeySource&) = delete;
  PortalKeySource& operator=(const PortalKeySource&) = delete;

  Status install() override {
    remove();
    g_main_context_push_thread_default(context_);
    pushed_ = true;
    lost_ = false;
    glib::GErrorPtr error;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, glib::ErrorOut(error)));
    if (!bus_) return make_error(glib::message_or(error, "no session bus"));
    watch_ = g_bus_watch_name_on_connection(bus_.get(), kPortal, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                            &PortalKeySource::on_portal_vanished, this, nullptr);

    const std::string session_token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    auto created = request("CreateSession", &options, [](GVariantBuilder* o) { return g_variant_new("(a{sv})", o); });
    if (!created) return make_error("the portal made no session: " + created.error().text);
    const char* session = nullptr;
    if (!g_variant_lookup(created.value().get(), "session_handle", "&s", &session) || session == nullptr) {
      return make_error("the portal's session answer names no session");
    }
    session_ = session;

    for (const char* signal : {"Activated", "Deactivated"}) {
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_.get(), kPortal, kShortcuts, signal, kPortalPath,
                                                                  nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                  &PortalKeySource::on_shortcut, this, nullptr));
    }

    const auto key = key_();
    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string("开始或结束语音输入"));
    if (key && !key->preferred_trigger.empty()) {
      g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger",
                            g_variant_new_string(key->preferred_trigger.c_str()));
    }
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", kTriggerShortcutId, &shortcut);
    GVariantBuilder bind_options;
    g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
    const std::string session_path = session_;
    auto bound = request("BindShortcuts", &bind_options, [&](GVariantBuilder* o) {
      return g_variant_new("(oa(sa{sv})sa{sv})", session_path.c_str(), &shortcuts, "", o);
    });
    if (!bound) return make_error("the desktop did not bind the shortcut: " + bound.error().text);
    log::info(kTarget, "The trigger comes from the desktop's GlobalShortcuts portal ({})", kTriggerShortcutId);
    return {};
  }

  TapWait next(InputEvent& event) override {
    for (;;) {
      if (stopped_) return TapWait::Stopped;
      if (!events_.empty()) {
        event = events_.front();
        events_.pop_front();
        return TapWait::Event;
      }
      if (lost_) return TapWait::Disabled;
      g_main_context_iteration(context_, TRUE);
    }
  }

  void remove() override {
    for (const guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
    subscriptions_.clear();
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    watch_ = 0;
    if (bus_ && !session_.empty()) {
      const glib::GVariantPtr closed(
          g_dbus_connection_call_sync(bus_.get(), kPortal, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                                      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr));
    }
    session_.clear();
    events_.clear();
    bus_.reset();
    if (pushed_) g_main_context_pop_thread_default(context_);
    pushed_ = false;
  }

  bool pause(std::chrono::milliseconds duration) override {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (!stopped_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return stopped_;
  }

  void stop() override {
    stopped_ = true;
    g_main_context_wakeup(context_);
  }

 private:
  std::string next_token() { return "murla" + std::to_string(++tokens_); }

  // The portal's request object path for `token`, as the portal makes it
  // from the caller's unique name.
  std::string request_path(const std::string& token) const {
    std::string sender = g_dbus_connection_get_unique_name(bus_.get());
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
  }

  // Calls a method that answers through a Request object's Response signal
  // and waits for that answer: the results on response 0, else the error.
  template <class MakeParameters>
  Result<glib::GVariantPtr> request(const char* method, GVariantBuilder* options, MakeParameters make_parameters) {
    const std::string token = next_token();
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    struct Answer {
      bool done = false;
      guint32 response = 2;
      glib::GVariantPtr results;
    } answer;
    const auto on_response = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer data) {
      auto* a = static_cast<Answer*>(data);
      GVariant* results = nullptr;
      g_variant_get(parameters, "(u@a{sv})", &a->response, &results);
      a->results.reset(results);
      a->done = true;
    };
    const std::string path = request_path(token);
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortal, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);
    glib::GErrorPtr error;
    const glib::GVariantPtr handle(g_dbus_connection_call_sync(
        bus_.get(), kPortal, kPortalPath, kShortcuts, method, make_parameters(options), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, glib::ErrorOut(error)));
    if (!handle) {
      g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
      return make_error(glib::message_or(error, "no answer"));
    }
    const auto until = std::chrono::steady_clock::now() + kResponseWait;
    while (!answer.done && !stopped_ && !lost_ && std::chrono::steady_clock::now() < until) {
      g_main_context_iteration(context_, TRUE);
    }
    g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
    if (!answer.done) return make_error(stopped_ ? "stopped" : "no response");
    if (answer.response != 0) return make_error("response " + std::to_string(answer.response));
    return std::move(answer.results);
  }

  // NOLINTNEXTLINE(readability-function-size): GDBus's signal-callback signature has seven parameters
  static void on_shortcut(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                          GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalKeySource*>(data);
    const char* session = nullptr;
    const char* id = nullptr;
    guint64 timestamp = 0;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, nullptr);
    if (session == nullptr || id == nullptr || self->session_ != session ||
        std::string_view(id) != kTriggerShortcutId) {
      return;
    }
    const auto key = self->key_();
    if (!key) return;
    InputEvent event = key->press;
    if (std::string_view(signal) == "Deactivated") {
      if (event.type == input_event_type::kKeyDown) event.type = input_event_type::kKeyUp;
      event.flags = 0;
    }
    // The portal's timestamps have a base of their own: the edge is placed
    // on this process's clock when it arrives.
    event.time_ms = static_cast<std::uint64_t>(monotonic_ms());
    self->events_.push_back(event);
  }

  static void on_portal_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<PortalKeySource*>(data)->lost_ = true;
  }

  ShortcutKeyLookup key_;
  GMainContext* context_;
  bool pushed_ = false;
  glib::GObjectPtr<GDBusConnection> bus_;
  std::string session_;
  std::vector<guint> subscriptions_;
  guint watch_ = 0;
  unsigned tokens_ = 0;
  std::deque<InputEvent> events_;
  bool lost_ = false;
  std::atomic<bool> stopped_{false};
};

}  // namespace

bool global_shortcuts_available() {
  glib::GErrorPtr error;
  const glib::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, glib::ErrorOut(error)));
  if (!bus) return false;
  const glib::GVariantPtr version(
      g_dbus_connection_call_sync(bus.get(), kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kShortcuts, "version"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, glib::ErrorOut(error)));
  return version != nullptr;
}

std::unique_ptr<KeyEventSource> make_portal_key_source(ShortcutKeyLookup key) {
  return std::make_unique<PortalKeySource>(std::move(key));
}

}  // namespace murla::platform
