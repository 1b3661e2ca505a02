/*
 * Wraps one XCB connection in synchronous questions whose failures come back as empty values, zero
 * or XCB_WINDOW_NONE. connect() opens the connection and fills in the root window, the atoms and
 * the X-Resource flag, which the later queries only read. Property lookups run through
 * ask_property and property_reply, which are split so that window_facts can send several requests
 * before it waits. Replies pass through take, which frees the error and hands ownership of the
 * reply to a smart pointer.
 */
#include "platform/x11/xcb_session.h"

#include <cstring>

namespace murla::platform::x11 {

std::shared_ptr<XcbSession> XcbSession::connect() {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  // The session owns the connection before anything is checked, so each early return below
  // disconnects it through the destructor. xcb_connect gives a non-null connection even on
  // failure, and that too must be disconnected.
  auto session = std::shared_ptr<XcbSession>(new XcbSession(connection));
  if (xcb_connection_has_error(connection) != 0) return nullptr;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // The iterator starts at screen 0, so a display ending in .1 advances it once. Running out of
  // screens leaves rem at 0, which the next line turns into a failed connect.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return nullptr;
  session->root_ = screens.data->root;
  session->net_active_window_ = session->intern("_NET_ACTIVE_WINDOW");
  session->net_client_list_ = session->intern("_NET_CLIENT_LIST");
  session->net_wm_pid_ = session->intern("_NET_WM_PID");
  session->gtk_application_id_ = session->intern("_GTK_APPLICATION_ID");
  session->utf8_string_ = session->intern("UTF8_STRING");
  session->has_resource_ids_ = session->query_resource_extension();
  return session;
}

XcbSession::~XcbSession() { xcb_disconnect(connection_); }

// An XCB connection in error stays in error, so a true answer here is final: the session has to be
// replaced, not retried.
bool XcbSession::broken() const { return xcb_connection_has_error(connection_) != 0; }

xcb_atom_t XcbSession::intern(const char* name) const {
  xcb_generic_error_t* error = nullptr;
  // The 0 is only_if_exists: the server creates an atom it does not know yet, so a valid atom does
  // not mean that some program uses the property.
  auto reply =
      take(xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), &error), error);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_get_property_cookie_t XcbSession::ask_property(xcb_window_t window, xcb_atom_t atom, xcb_atom_t type,
                                                   std::uint32_t max_words) const {
  // The first 0 keeps the property (no delete), the second is the offset. The length counts 32-bit
  // words: 1024 words read at most 4096 bytes, and a longer value is cut there without notice.
  return xcb_get_property(connection_, 0, window, atom, type, 0, max_words);
}

std::optional<std::string> XcbSession::property_reply(xcb_get_property_cookie_t cookie, bool* no_window) const {
  xcb_generic_error_t* error = nullptr;
  xcb_get_property_reply_t* raw = xcb_get_property_reply(connection_, cookie, &error);
  // The error code has to be read before take, which frees the error.
  if (no_window != nullptr) *no_window = error != nullptr && error->error_code == XCB_WINDOW;
  auto reply = take(raw, error);
  // XCB_ATOM_NONE as the type means the window lacks the property. A property of another type than
  // the one asked for comes back with no bytes, so the length check below drops it. Format 16 is
  // not accepted.
  if (!reply || reply->type == XCB_ATOM_NONE || (reply->format != 8 && reply->format != 32)) return std::nullopt;
  // The length is in bytes whatever the format: one 32-bit item gives 4. XCB packs such items in 4
  // bytes each, unlike Xlib, which widens them to long, so callers can copy them straight into
  // 32-bit values.
  const int length = xcb_get_property_value_length(reply.get());
  if (length <= 0) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(length));
}

std::optional<std::string> XcbSession::property(xcb_window_t window, xcb_atom_t atom, xcb_atom_t type,
                                                std::uint32_t max_words) const {
  if (atom == XCB_ATOM_NONE) return std::nullopt;
  return property_reply(ask_property(window, atom, type, max_words));
}

std::optional<std::uint32_t> XcbSession::cardinal(xcb_window_t window, xcb_atom_t atom, xcb_atom_t type) const {
  const auto bytes = property(window, atom, type, 1);
  if (!bytes || bytes->size() < sizeof(std::uint32_t)) return std::nullopt;
  std::uint32_t value = 0;
  // Copied rather than cast, because the string's buffer carries no promise of alignment for a
  // 32-bit integer.
  std::memcpy(&value, bytes->data(), sizeof value);
  return value;
}

xcb_window_t XcbSession::active_window() const {
  return cardinal(root_, net_active_window_, XCB_ATOM_WINDOW).value_or(XCB_WINDOW_NONE);
}

std::vector<xcb_window_t> XcbSession::client_windows() const {
  std::vector<xcb_window_t> windows;
  // 4096 words hold 4096 window ids, as each id is 32 bits wide; the list is cut beyond that.
  const auto bytes = property(root_, net_client_list_, XCB_ATOM_WINDOW, 4096);
  if (!bytes) return windows;
  windows.resize(bytes->size() / sizeof(xcb_window_t));
  std::memcpy(windows.data(), bytes->data(), windows.size() * sizeof(xcb_window_t));
  return windows;
}

std::optional<xcb_res_query_client_ids_cookie_t> XcbSession::ask_client_process(xcb_window_t window) const {
  // The flag was settled in connect(); sending an X-Resource request to a server without the
  // extension would put the whole connection in error.
  if (!has_resource_ids_) return std::nullopt;
  xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  return xcb_res_query_client_ids(connection_, 1, &spec);
}

std::uint32_t XcbSession::client_process_reply(xcb_res_query_client_ids_cookie_t cookie) const {
  xcb_generic_error_t* error = nullptr;
  auto reply = take(xcb_res_query_client_ids_reply(connection_, cookie, &error), error);
  if (!reply) return 0;
  for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem > 0; xcb_res_client_id_value_next(&ids)) {
    // Each value names its kind in the mask, and its length is in bytes, so a process id needs at
    // least 4. A client the server has no local process id for ends up as 0.
    if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 && ids.data->length >= 4) {
      return *xcb_res_client_id_value_value(ids.data);
    }
  }
  return 0;
}

std::uint32_t XcbSession::client_process(xcb_window_t window) const {
  const auto cookie = ask_client_process(window);
  return cookie ? client_process_reply(*cookie) : 0;
}

std::uint32_t XcbSession::window_pid(xcb_window_t window) const {
  // The server's knowledge of the client comes first, since _NET_WM_PID is only what the client
  // wrote on its own window.
  if (const std::uint32_t pid = client_process(window); pid != 0) return pid;
  return cardinal(window, net_wm_pid_, XCB_ATOM_CARDINAL).value_or(0);
}

std::string XcbSession::gtk_application_id(xcb_window_t window) const {
  auto id = property(window, gtk_application_id_, utf8_string_);
  return id ? *id : std::string();
}

std::string XcbSession::wm_class(xcb_window_t window) const {
  auto value = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
  return value ? *value : std::string();
}

XcbSession::WindowFacts XcbSession::window_facts(xcb_window_t window) const {
  // Every request goes out before the first reply is awaited; a reply that
  // is not needed (_NET_WM_PID when the client's process is known) is read
  // and dropped all the same. An atom the server did not intern makes its
  // request fail, which reads as an absent property; WM_CLASS, an atom of
  // the core protocol, fails only for a window that does not exist.
  const auto client = ask_client_process(window);
  const auto wm_pid = ask_property(window, net_wm_pid_, XCB_ATOM_CARDINAL, 1);
  const auto wm_class = ask_property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 1024);
  const auto gtk_id = ask_property(window, gtk_application_id_, utf8_string_, 1024);
  WindowFacts facts;
  facts.process_id = client ? client_process_reply(*client) : 0;
  const auto pid_bytes = property_reply(wm_pid);
  // The property fills in only when the server gave no process id, the same precedence as in
  // window_pid.
  if (facts.process_id == 0 && pid_bytes && pid_bytes->size() >= sizeof(std::uint32_t)) {
    std::memcpy(&facts.process_id, pid_bytes->data(), sizeof facts.process_id);
  }
  bool no_window = false;
  facts.wm_class = property_reply(wm_class, &no_window).value_or(std::string());
  // Only a Window error on the WM_CLASS request clears this; a window that merely has no WM_CLASS
  // still counts as existing.
  facts.exists = !no_window;
  facts.gtk_application_id = property_reply(gtk_id).value_or(std::string());
  return facts;
}

bool XcbSession::viewable(xcb_window_t window) const {
  if (window == XCB_WINDOW_NONE) return false;
  xcb_generic_error_t* error = nullptr;
  auto reply =
      take(xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), &error), error);
  // A mapped window under an unmapped ancestor is reported as unviewable, a state of its own, so
  // one request covers the whole chain.
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

xcb_window_t XcbSession::input_focus() const {
  xcb_generic_error_t* error = nullptr;
  auto reply = take(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), &error), error);
  // The answer may be PointerRoot (1), which is no real window; focused_client handles that value.
  return reply ? reply->focus : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

bool XcbSession::is_inside(xcb_window_t window, xcb_window_t ancestor) const {
  // The focus is at most a few windows below a top-level window; the bound
  // only guards against a tree that changes while it is walked.
  for (int depth = 0; depth < 64 && window != XCB_WINDOW_NONE && window != root_; ++depth) {
    // The walk stops at the root before comparing, so the root as ancestor gives false. With a
    // focus window F inside top-level T, F is compared first, then its parent T matches.
    if (window == ancestor) return true;
    xcb_generic_error_t* error = nullptr;
    auto reply = take(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), &error), error);
    if (!reply) return false;
    window = reply->parent;
  }
  return false;
}

bool XcbSession::has_wm_class(xcb_window_t window) const {
  // One word is enough to tell whether the property is there; an empty value counts as absent.
  return property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 1).has_value();
}

xcb_window_t XcbSession::top_level_under_pointer() const {
  xcb_generic_error_t* error = nullptr;
  auto reply = take(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), &error), error);
  // The child of the root that holds the pointer is the top-level window, or a window manager's
  // frame around it. It is none over the bare root, and is ignored when the pointer is on another
  // screen.
  return reply && reply->same_screen != 0 ? reply->child : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

xcb_window_t XcbSession::focused_client(xcb_window_t focus) const {
  if (focus == XCB_WINDOW_NONE) return XCB_WINDOW_NONE;
  if (focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == root_) {
    // A window manager that frames its clients names the active window; a
    // frame is not searched for the client inside it.
    const xcb_window_t top = top_level_under_pointer();
    return top != XCB_WINDOW_NONE && has_wm_class(top) ? top : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
  }
  // The focus may be on a child of the application's window (toolkits keep
  // an input-only focus window inside their top-level windows); the bound
  // only guards against a tree that changes while it is walked.
  xcb_window_t window = focus;
  for (int depth = 0; depth < 64 && window != XCB_WINDOW_NONE && window != root_; ++depth) {
    // The nearest match wins, so a child window with a WM_CLASS of its own is returned instead of
    // the top-level window above it.
    if (has_wm_class(window)) return window;
    xcb_generic_error_t* error = nullptr;
    auto reply = take(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), &error), error);
    if (!reply) return XCB_WINDOW_NONE;
    window = reply->parent;
  }
  return XCB_WINDOW_NONE;
}

bool XcbSession::request_activation(xcb_window_t window) const {
  if (net_active_window_ == XCB_ATOM_NONE) return false;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = net_active_window_;
  event.data.data32[0] = 2;  // on the user's behalf (a pager-like source)
  event.data.data32[1] = XCB_CURRENT_TIME;
  event.data.data32[2] = XCB_WINDOW_NONE;
  // EWMH wants this message sent to the root with both substructure masks, which is how the window
  // manager gets to see it. The checked form waits for the server, so true means that the server
  // took the event, not that the window was activated.
  xcb_generic_error_t* refused = xcb_request_check(
      connection_, xcb_send_event_checked(connection_, 0, root_,
                                          XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                          reinterpret_cast<const char*>(&event)));
  const bool sent = refused == nullptr;
  std::free(refused);
  return sent;
}

bool XcbSession::has_extension(const char* name) const {
  xcb_generic_error_t* error = nullptr;
  auto reply = take(
      xcb_query_extension_reply(connection_, xcb_query_extension(connection_, std::strlen(name), name), &error), error);
  return reply && reply->present != 0;
}

bool XcbSession::query_resource_extension() const {
  // Asked first because a version request for an absent extension would break the connection.
  if (!has_extension("X-Resource")) return false;
  xcb_generic_error_t* error = nullptr;
  auto reply = take(xcb_res_query_version_reply(connection_, xcb_res_query_version(connection_, 1, 2), &error), error);
  // Client id queries came with version 1.2: a server answering 1.1 fails the test, 1.2 and 2.0
  // pass.
  return reply && (reply->server_major > 1 || (reply->server_major == 1 && reply->server_minor >= 2));
}

}  // namespace murla::platform::x11
