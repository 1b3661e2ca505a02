/*
 * Turns the desktop portal's shortcut signals into the key events that a KeyEventSource yields.
 * install() opens a portal session and binds one shortcut; from then on next() runs a private main
 * context, whose callbacks queue an event per signal or note that the portal has gone. remove()
 * undoes all of it and also precedes each new install. These calls belong on one thread, since the
 * context is that thread's default between install and remove; stop() may come from another.
 */
#include "platform/portal_shortcuts.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/logging.h"
#include "platform/dbus/portal_request.h"
#include "platform/glib/g_object_ptr.h"

namespace murla::platform {
namespace {

using dbus::kPortal;
using dbus::kPortalPath;

constexpr std::string_view kTarget = "murla::platform::dbus";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// BindShortcuts waits for the user to confirm the shortcut in the desktop's dialog.
constexpr auto kResponseWait = std::chrono::minutes(2);

class PortalKeySource final : public KeyEventSource {
 public:
  explicit PortalKeySource(ShortcutKeyLookup key) : key_(std::move(key)), context_(g_main_context_new()) {}
  // remove() may pop the thread-default context, so a source still installed must be destroyed on
  // the thread that installed it.
  ~PortalKeySource() override {
    remove();
    g_main_context_unref(context_);
  }
  PortalKeySource(const PortalKeySource&) = delete;
  PortalKeySource& operator=(const PortalKeySource&) = delete;

  // A failed step returns without undoing the earlier ones; what they set up stays until the next
  // install() or remove().
  Status install() override {
    remove();
    // GDBus delivers signals to the context that is the thread's default at subscription time, so
    // this comes before the watch and the subscriptions.
    g_main_context_push_thread_default(context_);
    pushed_ = true;
    // Only the loss of the portal is forgotten here. `stopped_` is never reset, so a stopped
    // source stays stopped through a reinstall.
    lost_ = false;
    glib::GErrorPtr error;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, glib::ErrorOut(error)));
    if (!bus_) return make_error(glib::message_or(error, "no session bus"));
    requests_.emplace(bus_.get(), context_);
    watch_ = g_bus_watch_name_on_connection(bus_.get(), kPortal, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                            &PortalKeySource::on_portal_vanished, this, nullptr);

    // The session takes a token apart from the request's own: here "murla1", then "murla2" for
    // CreateSession and "murla3" for BindShortcuts.
    const std::string session_token = requests_->next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    auto created = request("CreateSession", &options, [](GVariantBuilder* o) { return g_variant_new("(a{sv})", o); });
    if (!created) return make_error("the portal made no session: " + created.error().text);
    // Stored before the signals are subscribed, because on_shortcut drops whatever does not name
    // this session.
    session_ = dbus::session_handle_of(created.value().get());
    if (session_.empty()) return make_error("the portal's session answer names no session");

    for (const char* signal : {"Activated", "Deactivated"}) {
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_.get(), kPortal, kShortcuts, signal, kPortalPath,
                                                                  nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                  &PortalKeySource::on_shortcut, this, nullptr));
    }

    // With no key, or no preferred trigger, the shortcut is still bound, just without a suggested
    // key combination.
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
    // Adding the inner builder as "a{sv}" ends and consumes it; the outer builder and `o` are
    // consumed likewise when the parameters are made.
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
      // The order decides what wins: a stop discards queued events, while events queued before the
      // portal vanished are still handed out before Disabled is reported.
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
    // The session bus connection is shared within the process and can outlive `bus_`, so a
    // subscription left behind would call into a destroyed object. On a source never installed,
    // every step here does nothing.
    for (const guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
    subscriptions_.clear();
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    watch_ = 0;
    dbus::close_portal_session(bus_.get(), session_);
    session_.clear();
    events_.clear();
    // `requests_` holds a bare pointer to the connection, so it goes before `bus_` does.
    requests_.reset();
    bus_.reset();
    // A pop must match a push, and remove() also runs when nothing was pushed.
    if (pushed_) g_main_context_pop_thread_default(context_);
    pushed_ = false;
  }

  bool pause(std::chrono::milliseconds duration) override {
    const auto until = std::chrono::steady_clock::now() + duration;
    // Sleeps in slices of 10 ms so that a stop is noticed soon. The context is not run meanwhile;
    // signals wait for the next iteration.
    while (!stopped_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return stopped_;
  }

  void stop() override {
    // The flag is set before the wake-up, so the woken loop sees it. A wake-up sent while nothing
    // blocks makes the next iteration return at once, so a stop between next()'s check and its
    // wait is not missed.
    stopped_ = true;
    g_main_context_wakeup(context_);
  }

 private:
  // A request of the GlobalShortcuts interface, answered once the user confirmed.
  Result<glib::GVariantPtr> request(const char* method, GVariantBuilder* options,
                                    const dbus::PortalRequests::MakeParameters& make_parameters) {
    // Gives up early on a stop or a vanished portal, rather than sitting out the two minutes.
    return requests_->call(kShortcuts, method, options, make_parameters, kResponseWait,
                           [this] { return stopped_ || lost_; });
  }

  // NOLINTNEXTLINE(readability-function-size): GDBus's signal-callback signature has seven parameters
  static void on_shortcut(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                          GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalKeySource*>(data);
    const char* session = nullptr;
    const char* id = nullptr;
    guint64 timestamp = 0;
    // The "&" formats borrow from `parameters`, so both strings are valid only during this
    // callback; the null skips the options.
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, nullptr);
    if (session == nullptr || id == nullptr || self->session_ != session ||
        std::string_view(id) != kTriggerShortcutId) {
      return;
    }
    // Looked up again for each signal, so the event follows the key as it is now, not as it was at
    // install.
    const auto key = self->key_();
    if (!key) return;
    InputEvent event = key->press;
    if (std::string_view(signal) == "Deactivated") {
      // A kKeyDown press is released as kKeyUp with flags 0. A press of another type keeps its
      // type, and the cleared flags alone mark the release.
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
  std::optional<dbus::PortalRequests> requests_;
  std::string session_;
  std::vector<guint> subscriptions_;
  guint watch_ = 0;
  std::deque<InputEvent> events_;
  bool lost_ = false;
  // Atomic because stop() sets it from outside; `lost_` and `events_` are touched only on the
  // thread that runs the context.
  std::atomic<bool> stopped_{false};
};

}  // namespace

// Blocks for up to the portal call time-out. Any version number counts as available; no session
// bus gives false.
bool global_shortcuts_available() {
  const glib::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  return dbus::portal_interface_version(bus.get(), kShortcuts).has_value();
}

std::unique_ptr<KeyEventSource> make_portal_key_source(ShortcutKeyLookup key) {
  return std::make_unique<PortalKeySource>(std::move(key));
}

}  // namespace murla::platform
