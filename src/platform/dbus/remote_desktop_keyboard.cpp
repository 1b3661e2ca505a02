/*
 * Sends a paste chord as key presses and releases over the session bus, through a portal session
 * that is opened on first need and then reused. Each public call takes the mutex and makes the
 * private main context the thread's default before it works; open_locked connects, creates the
 * session, selects the keyboard and starts it. press records the keys it holds, and release lets
 * them go in reverse. A key that fails closes the session, so the next press has to open a new
 * one.
 */
#include "platform/dbus/remote_desktop_keyboard.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/fs.h"
#include "base/logging.h"
#include "platform/dbus/portal_request.h"
#include "platform/glib/g_object_ptr.h"

namespace murla::platform::dbus {
namespace {

constexpr std::string_view kTarget = "murla::platform::dbus";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboardDevice = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
// Start waits for the user to answer the desktop's dialog.
constexpr auto kAnswerWait = std::chrono::minutes(2);

// X keysyms of the keys the paste chords use.
constexpr std::int32_t kControlL = 0xffe3;
constexpr std::int32_t kShiftL = 0xffe1;
constexpr std::int32_t kLowerV = 0x0076;
constexpr std::int32_t kInsert = 0xff63;

std::vector<std::int32_t> chord_keysyms(PasteChord chord) {
  switch (chord) {
    case PasteChord::ControlV: return {kControlL, kLowerV};
    case PasteChord::ControlShiftV: return {kControlL, kShiftL, kLowerV};
    case PasteChord::ShiftInsert: return {kShiftL, kInsert};
  }
  return {kControlL, kLowerV};
}

// The calling thread's default context for the life of the scope.
class ThreadDefault {
 public:
  // GDBus delivers a signal to the context that was the thread's default at subscription. Pushing
  // the private one here routes Closed to dispatch_locked, whichever thread calls and whether or
  // not the program runs a main loop.
  explicit ThreadDefault(GMainContext* context) : context_(context) { g_main_context_push_thread_default(context_); }
  ~ThreadDefault() { g_main_context_pop_thread_default(context_); }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;

 private:
  GMainContext* context_;
};

// Returns the builder it has just initialised, so the call can stand in an argument list. The
// g_variant_new that takes the builder also ends it, so it needs vardict again before another use.
GVariantBuilder* vardict(GVariantBuilder& builder) {
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  return &builder;
}

}  // namespace

class RemoteDesktopSession {
 public:
  explicit RemoteDesktopSession(std::filesystem::path token_file)
      : token_file_(std::move(token_file)), context_(g_main_context_new()) {}

  // The inner block ends before the context is unreferenced, because the scope must first pop it.
  // Keys go up while the session still exists, and requests_ goes before bus_, whose raw pointer
  // it was given.
  ~RemoteDesktopSession() {
    {
      std::lock_guard lock(mutex_);
      const ThreadDefault scope(context_);
      (void)let_go_locked();
      close_locked();
      requests_.reset();
      bus_.reset();
    }
    g_main_context_unref(context_);
  }
  RemoteDesktopSession(const RemoteDesktopSession&) = delete;
  RemoteDesktopSession& operator=(const RemoteDesktopSession&) = delete;

  bool available() {
    std::lock_guard lock(mutex_);
    const ThreadDefault scope(context_);
    dispatch_locked();
    if (!session_.empty()) return true;
    return !refused_ && connect_locked() && portal_interface_version(bus_.get(), kRemoteDesktop).has_value();
  }

  bool ready() {
    std::lock_guard lock(mutex_);
    const ThreadDefault scope(context_);
    return open_locked();
  }

  // For ControlShiftV held_ grows to Control, Shift, V. Should Shift fail, it is popped again, and
  // Control alone is sent a key-up before the session is closed.
  Status press(PasteChord chord) {
    std::lock_guard lock(mutex_);
    const ThreadDefault scope(context_);
    if (!open_locked()) return make_error("cg_event_source_unavailable");
    held_.clear();
    for (const std::int32_t keysym : chord_keysyms(chord)) {
      held_.push_back(keysym);
      if (!send(keysym, true)) {
        held_.pop_back();
        (void)let_go_locked();
        close_locked();
        return make_error("cg_keydown_unavailable");
      }
    }
    return {};
  }

  Status release() {
    std::lock_guard lock(mutex_);
    const ThreadDefault scope(context_);
    if (let_go_locked()) return {};
    close_locked();
    return make_error("cg_keyup_unavailable");
  }

 private:
  // Lets go of the held keys, the last pressed first; false when one could
  // not be let go of (the rest are then given up).
  bool let_go_locked() {
    if (held_.empty()) return true;
    // Without a session there is nowhere to send a key-up, so keys still held count as not let go
    // of.
    bool all = !session_.empty();
    while (all && !held_.empty()) {
      all = send(held_.back(), false);
      held_.pop_back();
    }
    held_.clear();
    return all;
  }

  bool send(std::int32_t keysym, bool down) {
    GVariantBuilder options;
    glib::GErrorPtr error;
    // Success means that the portal replied without an error. The state argument is 1 for down and
    // 0 for up.
    const glib::GVariantPtr sent(g_dbus_connection_call_sync(
        bus_.get(), kPortal, kPortalPath, kRemoteDesktop, "NotifyKeyboardKeysym",
        g_variant_new("(oa{sv}iu)", session_.c_str(), vardict(options), keysym, down ? 1U : 0U), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kPortalCallTimeoutMs, nullptr, glib::ErrorOut(error)));
    if (!sent) log::warn(kTarget, "The RemoteDesktop portal refused a key: {}", glib::message_or(error, "no answer"));
    return sent != nullptr;
  }

  // Handles what came meanwhile: a Closed signal ends the session.
  void dispatch_locked() {
    // FALSE keeps each turn from blocking, so the loop ends once nothing is pending. The signal
    // handler only sets closed_; the session is torn down after the loop, outside the handler that
    // unsubscribing would remove.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    if (closed_ && !session_.empty()) {
      log::info(kTarget, "The desktop closed the RemoteDesktop session");
      close_locked();
    }
  }

  bool connect_locked() {
    // bus_ and requests_ are set together, so a non-null bus_ means that requests_ can be used. A
    // failed connection is not remembered: the next call tries again.
    if (bus_) return true;
    glib::GErrorPtr error;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, glib::ErrorOut(error)));
    if (!bus_) {
      log::info(kTarget, "No RemoteDesktop portal: {}", glib::message_or(error, "no session bus"));
      return false;
    }
    requests_.emplace(bus_.get(), context_);
    return true;
  }

  // The session is open or opens now.
  bool open_locked() {
    // The mutex stays held through up to three portal requests, each given kAnswerWait, so calls
    // from other threads wait while the user decides.
    dispatch_locked();
    if (!session_.empty()) return true;
    if (refused_ || !connect_locked()) return false;
    const auto version = portal_interface_version(bus_.get(), kRemoteDesktop);
    if (!version) {
      log::info(kTarget, "No RemoteDesktop portal on the session bus");
      return false;
    }
    GVariantBuilder create;
    const std::string session_token = requests_->next_token();
    g_variant_builder_add(vardict(create), "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    auto created = requests_->call(
        kRemoteDesktop, "CreateSession", &create, [](GVariantBuilder* o) { return g_variant_new("(a{sv})", o); },
        kAnswerWait, [] { return false; });
    const std::string session = created ? session_handle_of(created.value().get()) : "";
    if (session.empty()) {
      log::warn(kTarget, "The RemoteDesktop portal made no session: {}",
                created ? "its answer names none" : created.error().text);
      return false;
    }
    if (auto started = start(session, *version); !started) {
      close_portal_session(bus_.get(), session);
      // Only a refusal is remembered. After a failure with any other text refused_ stays false,
      // and the next press or ready tries again.
      refused_ = started.error().text == kPortalRefused;
      log::warn(kTarget, "The RemoteDesktop session did not start: {}", started.error().text);
      return false;
    }
    session_ = session;
    // Cleared before subscribing: a flag left over from an earlier session would make the next
    // dispatch_locked drop this one.
    closed_ = false;
    // The subscription matches this session's object path alone. It carries a raw this, so
    // close_locked has to unsubscribe before the object goes.
    closed_subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortal, kPortalSession, "Closed", session_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          static_cast<RemoteDesktopSession*>(data)->closed_ = true;
        },
        this, nullptr);
    log::info(kTarget, "The paste keystroke goes through the desktop's RemoteDesktop portal");
    return true;
  }

  // SelectDevices (the keyboard, persisting where the portal can, restored
  // by the kept token) and Start; the error is the portal's answer, or
  // kPortalRefused when the keyboard was not granted.
  Status start(const std::string& session, std::uint32_t version) {
    GVariantBuilder select;
    g_variant_builder_add(vardict(select), "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
    if (version >= 2) {
      g_variant_builder_add(&select, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
      if (const auto token = kept_token(); !token.empty()) {
        g_variant_builder_add(&select, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
      }
    }
    const auto never = [] { return false; };
    auto selected = requests_->call(
        kRemoteDesktop, "SelectDevices", &select,
        [&](GVariantBuilder* o) { return g_variant_new("(oa{sv})", session.c_str(), o); }, kAnswerWait, never);
    if (!selected) return selected.take_error();
    GVariantBuilder options;
    auto started = requests_->call(
        kRemoteDesktop, "Start", vardict(options),
        [&](GVariantBuilder* o) { return g_variant_new("(osa{sv})", session.c_str(), "", o); }, kAnswerWait, never);
    if (!started) return started.take_error();
    guint32 devices = 0;
    // devices is a bit mask of what was granted: 3 & 1 is 1 and passes, 2 & 1 is 0 and counts as a
    // refusal, as does an answer without the entry.
    if (!g_variant_lookup(started.value().get(), "devices", "u", &devices) || (devices & kKeyboardDevice) == 0) {
      return make_error(kPortalRefused);
    }
    // A token serves once: the new one replaces it, or none is kept.
    const char* token = nullptr;
    // The &s format borrows the text from the reply, which started keeps alive through the write.
    // A failed write is only logged, since the session already works without the file.
    if (g_variant_lookup(started.value().get(), "restore_token", "&s", &token) && token != nullptr && *token != '\0') {
      if (auto kept = fs::write_private_file(token_file_, std::string_view(token)); !kept) {
        log::warn(kTarget, "The RemoteDesktop restore token was not kept: {}", kept.error().text);
      }
    } else {
      std::error_code ignored;
      std::filesystem::remove(token_file_, ignored);
    }
    return {};
  }

  // A file that is missing or cannot be read gives an empty string, and start then sends no
  // restore token.
  std::string kept_token() const {
    auto file = fs::open_own_regular_file(token_file_.parent_path(), token_file_.filename().string());
    if (!file) return "";
    auto text = fs::read_to_end(file.value().get());
    return text ? text.value() : "";
  }

  // Unsubscribing needs bus_, so this runs before bus_ is reset. When closed_ is set the desktop
  // has ended the session itself, and no close is sent.
  void close_locked() {
    if (closed_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), closed_subscription_);
    closed_subscription_ = 0;
    if (!closed_) close_portal_session(bus_.get(), session_);
    session_.clear();
    held_.clear();
  }

  // Guards the mutable members below. The methods ending in _locked, and send and start, expect
  // the caller to hold it.
  std::mutex mutex_;
  const std::filesystem::path token_file_;
  GMainContext* context_;
  glib::GObjectPtr<GDBusConnection> bus_;
  std::optional<PortalRequests> requests_;
  std::string session_;
  guint closed_subscription_ = 0;
  bool closed_ = false;
  // Once true it stays so for the life of the object: open_locked then returns before it reaches
  // the one line that writes it.
  bool refused_ = false;
  std::vector<std::int32_t> held_;  // keysyms, in the order pressed
};

RemoteDesktopKeyboard::RemoteDesktopKeyboard(std::filesystem::path restore_token_file)
    : session_(std::make_unique<RemoteDesktopSession>(std::move(restore_token_file))) {}

RemoteDesktopKeyboard::~RemoteDesktopKeyboard() = default;

bool RemoteDesktopKeyboard::available() { return session_->available(); }
bool RemoteDesktopKeyboard::ready() { return session_->ready(); }
Status RemoteDesktopKeyboard::press(PasteChord chord) { return session_->press(chord); }
Status RemoteDesktopKeyboard::release() { return session_->release(); }

}  // namespace murla::platform::dbus
