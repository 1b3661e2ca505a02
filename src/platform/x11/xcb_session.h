#pragma once
// One XCB connection to the X server with the requests the desktop services
// share: window properties, the window manager's client list and active
// window, a window's process, whether a window is viewable and has the
// keyboard focus. XCB is thread-safe and returns protocol errors as values,
// so a window that vanishes between two requests is only a missing answer,
// and no process-wide error handler is involved.

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murla::platform::x11 {

template <class T>
struct FreeReply {
  void operator()(T* reply) const { std::free(reply); }
};
template <class T>
using ReplyPtr = std::unique_ptr<T, FreeReply<T>>;

// Takes a reply, dropping its error.
template <class T>
ReplyPtr<T> take(T* reply, xcb_generic_error_t* error) {
  std::free(error);
  return ReplyPtr<T>(reply);
}

class XcbSession {
 public:
  // Null when no X server answers.
  static std::shared_ptr<XcbSession> connect();
  ~XcbSession();
  XcbSession(const XcbSession&) = delete;
  XcbSession& operator=(const XcbSession&) = delete;

  bool broken() const;
  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return root_; }

  xcb_atom_t intern(const char* name) const;
  std::optional<std::string> property(xcb_window_t window, xcb_atom_t atom, xcb_atom_t type,
                                      std::uint32_t max_words = 1024) const;
  std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t atom, xcb_atom_t type) const;

  // _NET_ACTIVE_WINDOW, else XCB_WINDOW_NONE.
  xcb_window_t active_window() const;
  // The window manager's client windows (_NET_CLIENT_LIST), in its order.
  std::vector<xcb_window_t> client_windows() const;
  // The process of the window: its client as the server knows it (local
  // clients only), else _NET_WM_PID; 0 when unknown.
  std::uint32_t window_pid(xcb_window_t window) const;
  std::string gtk_application_id(xcb_window_t window) const;
  // The raw WM_CLASS value ("instance\0class\0"); "" when absent.
  std::string wm_class(xcb_window_t window) const;

  struct WindowFacts {
    // False when the server has no such window (its id may still be the
    // id of a client, which the process id then names).
    bool exists = false;
    std::uint32_t process_id = 0;
    std::string wm_class;
    std::string gtk_application_id;
  };
  // window_pid, wm_class and gtk_application_id of one window, asked
  // together: one wait for the server instead of four.
  WindowFacts window_facts(xcb_window_t window) const;

  // The window is mapped and all its ancestors are: it can be seen.
  bool viewable(xcb_window_t window) const;
  // The window that has the keyboard focus, or XCB_WINDOW_NONE.
  xcb_window_t input_focus() const;
  // `window` is `ancestor` or lies inside it.
  bool is_inside(xcb_window_t window, xcb_window_t ancestor) const;
  // The application window that typed keys go to with the keyboard focus on
  // `focus` (an input_focus() answer), found from the server alone: the
  // nearest window at or above the focus with a WM_CLASS; with the focus on
  // PointerRoot or the root window, keys go to the window under the pointer,
  // so the top-level window there when it has a WM_CLASS. XCB_WINDOW_NONE
  // when the focus is on none, or in no window of an application.
  xcb_window_t focused_client(xcb_window_t focus) const;
  // Asks the window manager to activate the window (an EWMH
  // _NET_ACTIVE_WINDOW request on the user's behalf).
  bool request_activation(xcb_window_t window) const;

  bool has_extension(const char* name) const;

 private:
  explicit XcbSession(xcb_connection_t* connection) : connection_(connection) {}
  bool query_resource_extension() const;
  std::uint32_t client_process(xcb_window_t window) const;
  std::optional<xcb_res_query_client_ids_cookie_t> ask_client_process(xcb_window_t window) const;
  std::uint32_t client_process_reply(xcb_res_query_client_ids_cookie_t cookie) const;
  xcb_get_property_cookie_t ask_property(xcb_window_t window, xcb_atom_t atom, xcb_atom_t type,
                                         std::uint32_t max_words) const;
  // With `no_window`, set to whether the server answered that the window
  // does not exist.
  std::optional<std::string> property_reply(xcb_get_property_cookie_t cookie, bool* no_window = nullptr) const;
  bool has_wm_class(xcb_window_t window) const;
  xcb_window_t top_level_under_pointer() const;

  xcb_connection_t* connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t net_active_window_ = XCB_ATOM_NONE;
  xcb_atom_t net_client_list_ = XCB_ATOM_NONE;
  xcb_atom_t net_wm_pid_ = XCB_ATOM_NONE;
  xcb_atom_t gtk_application_id_ = XCB_ATOM_NONE;
  xcb_atom_t utf8_string_ = XCB_ATOM_NONE;
  bool has_resource_ids_ = false;
};

}  // namespace murla::platform::x11
