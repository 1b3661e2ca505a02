#include "platform/atspi/accessibility_bus.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "platform/glib/g_object_ptr.h"

namespace murla::platform::atspi {
namespace {

// How long a failed connection attempt is not repeated.
constexpr std::int64_t kReconnectDelayMs = 5000;
// Finding the bus may start its launcher: allow more than one request's time.
constexpr int kAddressTimeoutMs = 1500;
// How many focused elements inside one another are followed down.
constexpr int kFocusNesting = 8;
// The walk through a tree that cannot be searched: how deep it goes, and
// how many elements it looks at in all.
constexpr int kWalkDepth = 40;
constexpr std::size_t kWalkElements = 2000;
// How long an insertion the element answered yes to is waited for, at
// most, before it counts as not made: the waits between the reads of the
// element's length.
constexpr std::array<int, 4> kLandingWaitsMs = {10, 30, 60, 100};

constexpr const char* kAccessible = ATSPI_DBUS_INTERFACE_ACCESSIBLE;
constexpr const char* kCollection = ATSPI_DBUS_INTERFACE_COLLECTION;
constexpr const char* kEditableText = "org.a11y.atspi.EditableText";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr std::string_view kTarget = "murla::platform::atspi";

using glib::ErrorOut;
using glib::GErrorPtr;
using BusPtr = glib::GObjectPtr<GDBusConnection>;
using VariantPtr = glib::GVariantPtr;

// One object on the bus: its owner's bus name and its path.
struct ObjectRef {
  std::string name;
  std::string path;
};

std::vector<ObjectRef> object_refs(GVariant* array) {
  std::vector<ObjectRef> refs;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(&iter, "(&s&o)", &name, &path)) refs.push_back({name, path});
  return refs;
}

bool has_state(GVariant* states, int state) {
  gsize count = 0;
  const auto* words = static_cast<const guint32*>(g_variant_get_fixed_array(states, &count, sizeof(guint32)));
  const auto word = static_cast<gsize>(state / 32);
  return word < count && (words[word] & (1u << (state % 32))) != 0;
}

BusPtr open_bus(const std::string& address) {
  GErrorPtr error;
  BusPtr connection(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, ErrorOut(error)));
  if (connection) g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  return connection;
}

// The session bus address, without ever starting a session bus.
std::string session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return address;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return "unix:path=" + socket;
  }
  return {};
}

// Applications build their accessibility trees only while the desktop's
// accessibility switch (org.a11y.Status IsEnabled, the setting "toolkit
// accessibility") is on; some of them, Chromium among them, read it once
// when they start. Murla reads the focused element of other programs, as any
// assistive technology does, so it turns the switch on when it finds it off.
// It never touches ScreenReaderEnabled: that one starts a screen reader.
void enable_toolkit_accessibility(GDBusConnection* session) {
  GError* error = nullptr;
  VariantPtr reply(
      g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, kAddressTimeoutMs, nullptr, &error));
  if (error != nullptr) g_error_free(error);
  if (!reply) return;
  VariantPtr value(g_variant_get_child_value(reply.get(), 0));
  VariantPtr enabled(g_variant_get_variant(value.get()));
  if (!g_variant_is_of_type(enabled.get(), G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(enabled.get())) return;
  error = nullptr;
  VariantPtr set(
      g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                                  g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kAddressTimeoutMs, nullptr, &error));
  if (error != nullptr) {
    log::warn(kTarget, "the desktop's accessibility could not be switched on: {}", error->message);
    g_error_free(error);
    return;
  }
  log::info(kTarget, "switched the desktop's accessibility on for programs started from now on");
}

// The accessibility bus address: from the environment, else asked of the
// session bus's accessibility service.
std::string accessibility_bus_address() {
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return address;
  }
  const std::string session_address = session_bus_address();
  if (session_address.empty()) return {};
  const BusPtr session = open_bus(session_address);
  if (!session) return {};
  GErrorPtr error;
  VariantPtr reply(g_dbus_connection_call_sync(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                               "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                               kAddressTimeoutMs, nullptr, ErrorOut(error)));
  if (reply) enable_toolkit_accessibility(session.get());
  g_dbus_connection_close_sync(session.get(), nullptr, nullptr);
  if (!reply) return {};
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  return address != nullptr ? address : "";
}

// One method call of a batch sent with BusConnection::call_all.
struct MethodCall {
  const ObjectRef* object;
  const char* interface;
  const char* method;
  GVariant* parameters;  // floating or null; the call takes it
  const char* reply_type;
};

// One reply of a batch: null where the call failed; `peer_gone` when it
// failed because its bus name has no owner any more (the program left the
// bus), rather than by a time-out or a refusal; `unsupported` when the
// object has no such method or interface.
struct Reply {
  VariantPtr value;
  bool peer_gone = false;
  bool unsupported = false;

  explicit operator bool() const { return value != nullptr; }
  GVariant* get() const { return value.get(); }
};

// The answer to GetState holds the state; no answer holds none.
bool holds_state(const Reply& reply, int state) {
  if (!reply) return false;
  VariantPtr bits(g_variant_get_child_value(reply.get(), 0));
  return has_state(bits.get(), state);
}

using MainContextPtr = std::unique_ptr<GMainContext, glib::ReleaseWith<g_main_context_unref>>;

bool is_peer_gone(const GError* error) {
  return error != nullptr && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                              g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
}

// GTK 4 answers a method of an interface it does not offer with
// UnknownMethod, Qt with UnknownObject.
bool is_unsupported(const GError* error) {
  return error != nullptr && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                              g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                              g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                              g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED));
}

// The objects of the first member of a reply "(a(so))"; empty for a failed call.
std::vector<ObjectRef> refs_of(const Reply& reply) {
  if (!reply) return {};
  VariantPtr array(g_variant_get_child_value(reply.get(), 0));
  return object_refs(array.get());
}

bool same_object(const ObjectRef& a, const ObjectRef& b) { return a.name == b.name && a.path == b.path; }

// The parameters of Collection.GetMatches for the first element that has
// the focus.
GVariant* focused_match_rule() {
  GVariantBuilder states;
  g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
  g_variant_builder_add(&states, "i", static_cast<gint32>(1u << ATSPI_STATE_FOCUSED));
  g_variant_builder_add(&states, "i", 0);
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  GVariantBuilder roles;
  g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
  GVariantBuilder interfaces;
  g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
  const gint32 all = ATSPI_Collection_MATCH_ALL;
  return g_variant_new("((aiia{ss}iaiiasib)uib)", &states, all, &attributes, all, &roles, all, &interfaces, all, FALSE,
                       static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, TRUE);
}

// Where typed text goes in: the first selected range, when something is
// selected, and the caret; and how many characters the element holds.
struct TextPlace {
  std::optional<std::pair<gint32, gint32>> selection;
  std::optional<gint32> caret;
  std::optional<gint32> length;
};

// The int32 inside the reply "(v)" of a property's Get.
std::optional<gint32> int_property(const Reply& reply) {
  if (!reply) return std::nullopt;
  VariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
  VariantPtr value(g_variant_get_variant(boxed.get()));
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
  return g_variant_get_int32(value.get());
}

// The string inside the reply "(v)" of a property's Get; "" for no answer.
std::string string_property(const Reply& reply) {
  if (!reply) return "";
  VariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
  VariantPtr value(g_variant_get_variant(boxed.get()));
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return "";
  return g_variant_get_string(value.get(), nullptr);
}

// The reply "(as)" of GetInterfaces names the interface.
bool offers(const Reply& interfaces, const char* name) {
  if (!interfaces) return false;
  GVariantIter* iter = nullptr;
  g_variant_get(interfaces.get(), "(as)", &iter);
  const gchar* each = nullptr;
  bool found = false;
  while (!found && g_variant_iter_next(iter, "&s", &each)) found = g_strcmp0(each, name) == 0;
  g_variant_iter_free(iter);
  return found;
}

// The focused element of an application, what it is and, when asked for,
// where text goes in it.
struct Focus {
  ObjectRef element;
  FocusedElementFacts facts;
  TextPlace place;
};

// Why no focused element was found: the application is not on the bus, or
// nothing in it (or nothing readable) has the focus.
enum class FocusFailure { NoApplication, NoElement };

}  // namespace

class BusConnection {
 public:
  explicit BusConnection(BusPtr connection) : connection_(std::move(connection)) {}
  ~BusConnection() { g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr); }
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  bool broken() const { return g_dbus_connection_is_closed(connection_.get()) != FALSE; }

  VariantPtr call(const ObjectRef& object, const char* interface, const char* method, GVariant* parameters,
                  const char* reply_type, GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NO_AUTO_START) const {
    GErrorPtr error;
    return VariantPtr(g_dbus_connection_call_sync(connection_.get(), object.name.c_str(), object.path.c_str(),
                                                  interface, method, parameters, G_VARIANT_TYPE(reply_type), flags,
                                                  AccessibilityBus::kCallTimeoutMs, nullptr, ErrorOut(error)));
  }

  // Sends the call without waiting for its answer (the message says that
  // none is expected). Calls to one program arrive in the order they were
  // sent, so it is done before anything sent later.
  void send(const ObjectRef& object, const char* interface, const char* method, GVariant* parameters) const {
    g_dbus_connection_call(connection_.get(), object.name.c_str(), object.path.c_str(), interface, method, parameters,
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, AccessibilityBus::kCallTimeoutMs, nullptr, nullptr,
                           nullptr);
  }

  // Sends every call at once and waits for all the replies. The application
  // answers them in order, one after another, so the wait is about one round
  // trip instead of one per call. The replies are dispatched in a context of
  // this call's own, never in the thread's loop, so nothing else runs
  // meanwhile (the main thread's loop included).
  std::vector<Reply> call_all(std::initializer_list<MethodCall> calls) const {
    return call_all(std::vector<MethodCall>(calls));
  }
  std::vector<Reply> call_all(const std::vector<MethodCall>& calls) const {
    struct Batch {
      std::vector<Reply> replies;
      std::size_t left = 0;
    };
    struct Slot {
      Batch* batch;
      std::size_t index;
    };
    Batch batch;
    batch.replies.resize(calls.size());
    batch.left = calls.size();
    std::vector<Slot> slots;
    slots.reserve(calls.size());
    MainContextPtr context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    for (const MethodCall& call : calls) {
      slots.push_back({&batch, slots.size()});
      g_dbus_connection_call(
          connection_.get(), call.object->name.c_str(), call.object->path.c_str(), call.interface, call.method,
          call.parameters, G_VARIANT_TYPE(call.reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
          AccessibilityBus::kCallTimeoutMs, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* slot = static_cast<Slot*>(data);
            GErrorPtr error;
            Reply& reply = slot->batch->replies[slot->index];
            reply.value = VariantPtr(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, ErrorOut(error)));
            reply.peer_gone = is_peer_gone(error.get());
            reply.unsupported = is_unsupported(error.get());
            --slot->batch->left;
          },
          &slots.back());
    }
    // Every call ends, with its reply, an error or its time-out.
    while (batch.left > 0) g_main_context_iteration(context.get(), TRUE);
    g_main_context_pop_thread_default(context.get());
    return std::move(batch.replies);
  }

  std::optional<std::vector<ObjectRef>> registered_applications() {
    auto reply = call({ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_ROOT}, kAccessible, "GetChildren", nullptr, "(a(so))",
                      G_DBUS_CALL_FLAGS_NONE);
    registry_answered_.store(reply != nullptr);
    if (!reply) return std::nullopt;
    VariantPtr array(g_variant_get_child_value(reply.get(), 0));
    return object_refs(array.get());
  }

  // The registry answered the last time it was asked on this connection
  // (asked now when it never was).
  bool registry_answers() {
    if (registry_answered_.load()) return true;
    return registered_applications().has_value();
  }

  // What was found in the process's application before, while its program
  // is still on the bus: its root and the element that had the focus.
  struct Sighting {
    ObjectRef application;
    std::optional<ObjectRef> focused;
  };
  std::optional<Sighting> sighting_of(std::uint32_t process_id) {
    std::lock_guard lock(pids_mutex_);
    const auto it = sightings_.find(process_id);
    if (it == sightings_.end()) return std::nullopt;
    return it->second;
  }

  // The active one of several windows: null when there are fewer or none is
  // active, nullopt when one did not answer.
  std::optional<const ObjectRef*> active_window(const std::vector<ObjectRef>& windows) const {
    if (windows.size() <= 1) return nullptr;
    std::vector<MethodCall> states;
    states.reserve(windows.size());
    for (const ObjectRef& window : windows) states.push_back({&window, kAccessible, "GetState", nullptr, "(au)"});
    const auto replies = call_all(states);
    const ObjectRef* active = nullptr;
    for (std::size_t i = 0; i < replies.size(); ++i) {
      if (!replies[i]) return std::nullopt;
      if (!active && holds_state(replies[i], ATSPI_STATE_ACTIVE)) active = &windows[i];
    }
    return active;
  }

  // The focused element of the process's application and its facts; with
  // `with_place` also where text goes in it.
  //
  // For a program with one window (the usual case) whose focus has not moved
  // since it was last looked at, this is one round trip: its windows, its
  // first focused element and the facts of the element focused last time
  // are asked for together, and when the focused element is still that one
  // its facts are at hand. Otherwise a second round trip asks for the facts
  // of the element found.
  Result<Focus, FocusFailure> focus_of(std::uint32_t process_id, bool with_place) {
    auto seen = sighting_of(process_id);
    std::optional<ObjectRef> application = seen ? std::optional<ObjectRef>(seen->application) : std::nullopt;
    if (!application) application = registered_application_of(process_id);
    if (!application) return FocusFailure::NoApplication;
    std::optional<ObjectRef> guess = seen ? seen->focused : std::nullopt;

    const auto ask_first = [&] {
      std::vector<MethodCall> calls{{&*application, kAccessible, "GetChildren", nullptr, "(a(so))"},
                                    {&*application, kCollection, "GetMatches", focused_match_rule(), "(a(so))"}};
      if (guess) append_element_calls(calls, *guess, with_place);
      return call_all(calls);
    };
    auto first = ask_first();
    if (!first[0] && first[0].peer_gone && seen) {
      // The program left the bus since (or its name changed): ask the registry.
      forget(process_id);
      guess.reset();
      application = registered_application_of(process_id);
      if (!application) return FocusFailure::NoApplication;
      first = ask_first();
    }
    // An application that does not answer costs one time-out.
    if (!first[0]) return FocusFailure::NoElement;
    const auto windows = refs_of(first[0]);
    // GTK 4 and Qt offer no search of the tree (Collection): their focused
    // element is found by a walk down from the windows.
    const bool searchable = first[1] || !first[1].unsupported;

    // The search is in the application's active window, or in the whole
    // application when none is active. With one window the two are the same
    // tree, and the application's answer is already here.
    std::optional<ObjectRef> candidate;
    std::optional<ObjectRef> lone_window;
    const auto first_of = [](std::vector<ObjectRef> matches) {
      return matches.empty() ? std::nullopt : std::optional<ObjectRef>(std::move(matches.front()));
    };
    const auto active_or_failure = active_window(windows);
    if (!active_or_failure) return FocusFailure::NoElement;
    const ObjectRef* active = *active_or_failure;
    if (!searchable) {
      // The element focused last time, while it still is, saves the walk.
      if (guess && first.size() > 3 && holds_state(first[3], ATSPI_STATE_FOCUSED)) candidate = guess;
      if (!candidate) candidate = walk_to_focus(active ? std::vector<ObjectRef>{*active} : windows);
    } else if (windows.size() <= 1) {
      if (!windows.empty()) lone_window = windows.front();
      candidate = first_of(refs_of(first[1]));
    } else {
      candidate =
          active
              ? first_of(refs_of(call_all({{active, kCollection, "GetMatches", focused_match_rule(), "(a(so))"}})[0]))
              : first_of(refs_of(first[1]));
    }
    if (!candidate) {
      forget_focused(process_id);
      return FocusFailure::NoElement;
    }

    // The replies about the candidate that came with the first round trip.
    std::vector<Reply> known;
    if (guess && same_object(*candidate, *guess)) {
      known.assign(std::make_move_iterator(first.begin() + 2), std::make_move_iterator(first.end()));
    }

    // A browser marks the document focused as well as the field in it: the
    // innermost focused element is the one typed into. Each step asks for
    // the candidate's facts together with a focused element inside it.
    for (int depth = 0;; ++depth) {
      const ObjectRef& element = *candidate;
      std::vector<Reply> replies;
      if (!known.empty()) {
        replies = std::move(known);
        known.clear();
      } else {
        std::vector<MethodCall> calls;
        append_element_calls(calls, element, with_place);
        replies = call_all(calls);
      }
      auto inner = refs_of(replies[0]);
      if (!inner.empty() && depth < kFocusNesting) {
        candidate = std::move(inner.front());
        continue;
      }
      if (!replies[1]) {
        forget_focused(process_id);
        return FocusFailure::NoElement;
      }
      VariantPtr states(g_variant_get_child_value(replies[1].get(), 0));
      // The lone window itself is what was found: when it is the active
      // window, its inside was searched and nothing there has the focus.
      if (depth == 0 && lone_window && same_object(element, *lone_window) &&
          has_state(states.get(), ATSPI_STATE_ACTIVE)) {
        forget_focused(process_id);
        return FocusFailure::NoElement;
      }
      Focus focus{element, facts_of(states.get(), replies[2], replies[3]), {}};
      if (with_place && focus.facts.text) focus.place = place_of(element, replies[4], replies[5], replies[6]);
      remember_focused(process_id, element);
      return focus;
    }
  }

  // The applications on the bus with a window whose state is active, in
  // the registry's order: each one's root, process and accessible name. One
  // round trip for the registry, one for every application's windows and
  // name, one for every window's state.
  std::vector<AccessibilityBus::ActiveApplication> active_applications() {
    const auto applications = registered_applications();
    if (!applications) return {};
    std::vector<MethodCall> calls;
    calls.reserve(applications->size() * 2);
    for (const ObjectRef& app : *applications) {
      calls.push_back({&app, kAccessible, "GetChildren", nullptr, "(a(so))"});
      calls.push_back({&app, kProperties, "Get", g_variant_new("(ss)", kAccessible, "Name"), "(v)"});
    }
    const auto replies = call_all(calls);
    std::vector<ObjectRef> windows;
    std::vector<std::size_t> owner;  // the application of each window
    for (std::size_t i = 0; i < applications->size(); ++i) {
      for (ObjectRef& window : refs_of(replies[2 * i])) {
        windows.push_back(std::move(window));
        owner.push_back(i);
      }
    }
    std::vector<MethodCall> states;
    states.reserve(windows.size());
    for (const ObjectRef& window : windows) states.push_back({&window, kAccessible, "GetState", nullptr, "(au)"});
    const auto answers = call_all(states);
    std::vector<AccessibilityBus::ActiveApplication> active;
    std::set<std::size_t> listed;
    for (std::size_t w = 0; w < windows.size(); ++w) {
      const std::size_t i = owner[w];
      if (!holds_state(answers[w], ATSPI_STATE_ACTIVE) || !listed.insert(i).second) continue;
      active.push_back({process_of((*applications)[i].name), string_property(replies[2 * i + 1])});
    }
    return active;
  }

  std::optional<std::string> text_between(const ObjectRef& element, gint32 start, gint32 end) const {
    auto reply = call(element, kText, "GetText", g_variant_new("(ii)", start, end), "(s)");
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return std::string(text != nullptr ? text : "");
  }

  // How many characters the element holds.
  std::optional<gint32> length_of(const ObjectRef& element) const {
    return int_property(
        Reply{call(element, kProperties, "Get", g_variant_new("(ss)", kText, "CharacterCount"), "(v)")});
  }

  // Reads the element's length until it is `expected`, or (with
  // `or_more`) at least that, for a short while: the toolkits on the bus
  // make an edit before they answer, but one may answer yes and make none.
  bool length_becomes(const ObjectRef& element, gint32 expected, bool or_more) const {
    const auto holds = [&] {
      const auto length = length_of(element);
      return length && (*length == expected || (or_more && *length > expected));
    };
    if (holds()) return true;
    for (const int wait_ms : kLandingWaitsMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      if (holds()) return true;
    }
    return false;
  }

  bool accepted(const ObjectRef& element, const char* interface, const char* method, GVariant* parameters) const {
    auto reply = call(element, interface, method, parameters, "(b)");
    gboolean yes = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &yes);
    return yes != FALSE;
  }

  // The length is read differently by the toolkits: GTK's entries and text
  // views take it in bytes (a count of characters would cut a text with
  // Chinese characters short), others as characters and keep at most that
  // many. The byte length is right for the first and never too short for
  // the others.
  bool insert_at(const ObjectRef& element, gint32 position, const std::string& text) const {
    return accepted(element, kEditableText, "InsertText",
                    g_variant_new("(isi)", position, text.c_str(), static_cast<gint32>(text.size())));
  }

 private:
  // Asks the registry for the application of the process, and keeps it.
  std::optional<ObjectRef> registered_application_of(std::uint32_t process_id) {
    auto applications = registered_applications();
    if (!applications) return std::nullopt;
    std::optional<ObjectRef> found;
    std::set<std::string> present;
    for (auto& app : *applications) {
      present.insert(app.name);
      if (!found && process_of(app.name) == process_id) found = app;
    }
    bool first_sight = false;
    {
      std::lock_guard lock(pids_mutex_);
      for (auto it = pids_.begin(); it != pids_.end();) it = present.count(it->first) ? std::next(it) : pids_.erase(it);
      for (auto it = asked_.begin(); it != asked_.end();) it = present.count(*it) ? std::next(it) : asked_.erase(it);
      for (auto it = sightings_.begin(); it != sightings_.end();) {
        it = present.count(it->second.application.name) ? std::next(it) : sightings_.erase(it);
      }
      if (found) {
        first_sight = asked_.insert(found->name).second;
        sightings_[process_id] = Sighting{*found, std::nullopt};
      }
    }
    if (first_sight) ask_for_full_tree(*found);
    return found;
  }

  void forget(std::uint32_t process_id) {
    std::lock_guard lock(pids_mutex_);
    sightings_.erase(process_id);
  }
  void forget_focused(std::uint32_t process_id) {
    std::lock_guard lock(pids_mutex_);
    if (auto it = sightings_.find(process_id); it != sightings_.end()) it->second.focused.reset();
  }
  void remember_focused(std::uint32_t process_id, const ObjectRef& element) {
    std::lock_guard lock(pids_mutex_);
    if (auto it = sightings_.find(process_id); it != sightings_.end()) it->second.focused = element;
  }

  // The calls that tell whether the focus is further inside `element`, what
  // it is (state, role, interfaces) and, with `with_place`, its selection
  // count and caret; in this order.
  static void append_element_calls(std::vector<MethodCall>& calls, const ObjectRef& element, bool with_place) {
    calls.push_back({&element, kCollection, "GetMatches", focused_match_rule(), "(a(so))"});
    calls.push_back({&element, kAccessible, "GetState", nullptr, "(au)"});
    calls.push_back({&element, kAccessible, "GetRole", nullptr, "(u)"});
    calls.push_back({&element, kAccessible, "GetInterfaces", nullptr, "(as)"});
    if (with_place) {
      calls.push_back({&element, kText, "GetNSelections", nullptr, "(i)"});
      calls.push_back({&element, kProperties, "Get", g_variant_new("(ss)", kText, "CaretOffset"), "(v)"});
      calls.push_back({&element, kProperties, "Get", g_variant_new("(ss)", kText, "CharacterCount"), "(v)"});
    }
  }

  // The focused element in the trees of these windows, for a program whose
  // tree cannot be searched in one request: a walk down, one round trip a
  // level, through the elements that can be seen. Where elements inside one
  // another hold the focus (Qt marks a text view and the viewport inside
  // it), the one typed into is the innermost that holds text, else the
  // innermost.
  std::optional<ObjectRef> walk_to_focus(std::vector<ObjectRef> level) const {
    std::vector<ObjectRef> focused;
    std::size_t seen = level.size();
    for (int depth = 0; !level.empty() && depth < kWalkDepth; ++depth) {
      std::vector<MethodCall> calls;
      calls.reserve(level.size() * 2);
      for (const ObjectRef& element : level) {
        calls.push_back({&element, kAccessible, "GetState", nullptr, "(au)"});
        calls.push_back({&element, kAccessible, "GetChildren", nullptr, "(a(so))"});
      }
      const auto replies = call_all(calls);
      std::vector<ObjectRef> next;
      for (std::size_t i = 0; i < level.size(); ++i) {
        if (!replies[2 * i]) continue;
        VariantPtr bits(g_variant_get_child_value(replies[2 * i].get(), 0));
        if (has_state(bits.get(), ATSPI_STATE_FOCUSED)) focused.push_back(level[i]);
        // Nothing hidden has the focus; the items of a list or a table are
        // many and come and go.
        const bool seen_on_screen =
            has_state(bits.get(), ATSPI_STATE_SHOWING) || has_state(bits.get(), ATSPI_STATE_VISIBLE);
        if (!seen_on_screen || has_state(bits.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) continue;
        for (ObjectRef& child : refs_of(replies[2 * i + 1])) {
          if (seen >= kWalkElements) break;
          ++seen;
          next.push_back(std::move(child));
        }
      }
      level = std::move(next);
    }
    if (focused.size() <= 1) {
      return focused.empty() ? std::nullopt : std::optional<ObjectRef>(std::move(focused.front()));
    }
    std::vector<MethodCall> calls;
    calls.reserve(focused.size());
    for (const ObjectRef& element : focused) calls.push_back({&element, kAccessible, "GetInterfaces", nullptr, "(as)"});
    const auto interfaces = call_all(calls);
    for (std::size_t i = focused.size(); i-- > 0;) {
      if (offers(interfaces[i], kText)) return focused[i];
    }
    return focused.back();
  }

  // Chromium-based programs on the bus show only their frames until an
  // assistive technology asks for an object's attributes (a screen reader
  // does at once); from then on their web content, its password fields
  // included, is in the tree, a few tens of milliseconds later. Other
  // toolkits just answer. Asked once per application.
  void ask_for_full_tree(const ObjectRef& application) const {
    (void)call(application, kAccessible, "GetAttributes", nullptr, "(a{ss})");
  }

  static FocusedElementFacts facts_of(GVariant* states, const Reply& role, const Reply& interfaces) {
    FocusedElementFacts facts;
    facts.editable = has_state(states, ATSPI_STATE_EDITABLE);
    facts.read_only = has_state(states, ATSPI_STATE_READ_ONLY);
    if (role) {
      guint32 value = 0;
      g_variant_get(role.get(), "(u)", &value);
      facts.password = value == ATSPI_ROLE_PASSWORD_TEXT;
    }
    facts.editable_text = offers(interfaces, kEditableText);
    facts.text = offers(interfaces, kText);
    return facts;
  }

  // The caret and the length from their replies, and the first selected
  // range when the count of selections says there is one (asked for then).
  TextPlace place_of(const ObjectRef& element, const Reply& selections_reply, const Reply& caret_reply,
                     const Reply& length_reply) const {
    TextPlace place;
    place.caret = int_property(caret_reply);
    place.length = int_property(length_reply);
    if (!selections_reply) return place;
    gint32 selections = 0;
    g_variant_get(selections_reply.get(), "(i)", &selections);
    if (selections <= 0) return place;
    auto range = call(element, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)");
    if (!range) return place;
    gint32 start = 0;
    gint32 end = 0;
    g_variant_get(range.get(), "(ii)", &start, &end);
    if (start > end) std::swap(start, end);
    if (start >= 0 && start != end) place.selection = std::make_pair(start, end);
    return place;
  }

  // The process behind a bus name. Unique names are never reused, so the
  // answer is kept while the name stays on the bus.
  std::uint32_t process_of(const std::string& bus_name) {
    {
      std::lock_guard lock(pids_mutex_);
      if (auto it = pids_.find(bus_name); it != pids_.end()) return it->second;
    }
    auto reply =
        call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus", "GetConnectionUnixProcessID",
             g_variant_new("(s)", bus_name.c_str()), "(u)", G_DBUS_CALL_FLAGS_NONE);
    if (!reply) return 0;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    std::lock_guard lock(pids_mutex_);
    pids_[bus_name] = pid;
    return pid;
  }

  const BusPtr connection_;
  std::atomic<bool> registry_answered_{false};
  std::mutex pids_mutex_;
  std::map<std::string, std::uint32_t> pids_;
  // Applications already asked for their full tree, by bus name.
  std::set<std::string> asked_;
  // By process: its application root, kept while its bus name is on the bus
  // (a call to a name that left fails, and the registry is asked again),
  // and the element found focused there last.
  std::map<std::uint32_t, Sighting> sightings_;
};

namespace {

std::shared_ptr<BusConnection> connect_to_bus() {
  const std::string address = accessibility_bus_address();
  if (address.empty()) return nullptr;
  BusPtr bus = open_bus(address);
  if (!bus) return nullptr;
  return std::make_shared<BusConnection>(std::move(bus));
}

// The connection of the clients that live now; a new one once they are all
// gone.
std::shared_ptr<Reconnecting<BusConnection>> shared_connection() {
  static std::mutex mutex;
  static std::weak_ptr<Reconnecting<BusConnection>> current;
  std::lock_guard lock(mutex);
  if (auto connection = current.lock()) return connection;
  auto connection = std::make_shared<Reconnecting<BusConnection>>(kReconnectDelayMs, &connect_to_bus);
  current = connection;
  return connection;
}

}  // namespace

AccessibilityBus::AccessibilityBus() : connection_(shared_connection()) {}
AccessibilityBus::~AccessibilityBus() = default;

bool AccessibilityBus::answers() {
  const auto bus = connection_->get();
  return bus && bus->registry_answers();
}

std::optional<FocusedElementFacts> AccessibilityBus::focused_element(std::uint32_t process_id) {
  if (process_id == 0) return std::nullopt;
  const auto bus = connection_->get();
  if (!bus) return std::nullopt;
  auto focus = bus->focus_of(process_id, false);
  if (!focus) return std::nullopt;
  return focus->facts;
}

std::optional<AccessibilityBus::ActiveApplication> AccessibilityBus::active_application(std::uint32_t except) {
  const auto bus = connection_->get();
  if (!bus) return std::nullopt;
  for (auto& app : bus->active_applications()) {
    if (app.process_id != 0 && app.process_id != except) return std::move(app);
  }
  return std::nullopt;
}

Status AccessibilityBus::insert_text(std::uint32_t process_id, const std::string& text) {
  const auto bus = process_id == 0 ? nullptr : connection_->get();
  if (!bus) return make_error("ax_application_unavailable");
  auto focus = bus->focus_of(process_id, true);
  if (!focus) {
    return make_error(focus.error() == FocusFailure::NoApplication ? "ax_application_unavailable"
                                                                   : "ax_focused_element_error_0");
  }
  const ObjectRef& element = focus->element;
  const FocusedElementFacts& facts = focus->facts;
  // Only an element whose text can be read back tells whether the text is
  // in: without that, the paste keystroke is the surer way.
  if (!facts.editable_text || !facts.text || !facts.editable || facts.read_only || facts.password ||
      !focus->place.length) {
    return make_error("ax_selected_text_not_settable_0");
  }
  // Offsets count characters. The text replaces the selection, else goes in
  // at the caret (at the start when the element tells neither), and the
  // caret ends after it.
  gint32 position = 0;
  const std::optional<std::pair<gint32, gint32>> selection = focus->place.selection;
  if (selection) {
    position = selection->first;
  } else if (focus->place.caret && *focus->place.caret > 0) {
    position = *focus->place.caret;
  }
  // An element may answer yes to an edit and make none (Firefox does, for
  // every field of a page): an edit counts once the element's length shows
  // it. The text's own length is not looked for, since a toolkit may change
  // what it takes in (line breaks in a one-line field); any growth is the
  // text.
  gint32 before = *focus->place.length;
  std::optional<std::string> replaced;
  if (selection) {
    // What was selected is put back, selected again, should the element then
    // refuse the text, so that the paste keystroke that follows replaces the
    // same selection.
    replaced = bus->text_between(element, selection->first, selection->second);
    if (!replaced || !bus->accepted(element, kEditableText, "DeleteText",
                                    g_variant_new("(ii)", selection->first, selection->second))) {
      return make_error("ax_selected_text_error_0");
    }
    const gint32 left = before - (selection->second - selection->first);
    // Nothing was deleted: the selection is still there for the paste.
    if (!bus->length_becomes(element, left, false)) return make_error("ax_selected_text_error_0");
    before = left;
  }
  if (!bus->insert_at(element, position, text) || (!text.empty() && !bus->length_becomes(element, before + 1, true))) {
    if (replaced && bus->insert_at(element, position, *replaced)) {
      (void)bus->accepted(element, kText, "SetSelection",
                          g_variant_new("(iii)", 0, selection->first, selection->second));
    }
    return make_error("ax_selected_text_error_0");
  }
  // Nothing waits for the element's answer: the text is in.
  const auto length = static_cast<gint32>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
  bus->send(element, kText, "SetCaretOffset", g_variant_new("(i)", position + length));
  return {};
}

}  // namespace murla::platform::atspi
