/*
 * Answers the "plugin:" commands a page sends, driven by one constant table that ties a command
 * name to a permission and a handler. handle_framework_command finds the row, checks the grant,
 * then calls the handler, which reads its arguments from the request's JSON and answers through
 * the responder. Window rows pass through on_window, which finds the target window before the
 * operation itself runs. Most handlers answer before they return; the two dialog handlers answer
 * later, from the dialog's callback, so they keep a copy of the responder.
 */
#include "platform/framework_commands.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "base/json_reader.h"
#include "platform/app.h"

namespace murla::platform {
namespace {

using Handler = void (*)(App& app, const CommandRequest& request, const Responder& responder);

// A row of the command table. The views point at string literals, which lets the table be
// constexpr and lets names taken from it outlive a caller. Leaving the handler out of a row is
// enough to have the command answered as not available.
struct FrameworkCommand {
  std::string_view name;
  // The permission that grants it: a service's default set ("window:default")
  // or one single operation ("window:allow-hide").
  std::string_view permission;
  // Null when the service behind it is not part of this build yet.
  Handler handler = nullptr;
};

// Compares whole strings, case included, so there are no wildcards or prefixes; an empty list
// contains nothing.
bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// "core:window:allow-hide" lies in the grant when it is listed itself, or
// when it names a default set that is listed ("core:window:default").
bool permission_granted(const Capability& capability, std::string_view permission) {
  // Both lists are searched for the same string, the one in the command's row. Listing
  // "core:window:default" therefore grants is_visible, whose row names that set, but not hide,
  // whose row names "core:window:allow-hide".
  if (contains(capability.window_operations, permission) || contains(capability.permission_sets, permission))
    return true;
  return false;
}

// A "label" argument takes precedence over the calling page's window label. The result is null
// when the app has no such window, so the caller must test it.
std::shared_ptr<Window> target_window(App& app, const CommandRequest& request) {
  return app.window(json_reader::text_member(request.args, "label").value_or(request.window_label));
}

// Turns a Status into the page's answer: success carries no value, so the page receives null, and
// a failure rejects with the error's text.
void answer(const Responder& responder, const Status& status) {
  if (status.ok()) {
    responder.resolve(nullptr);
  } else {
    responder.reject(status.error().text);
  }
}

// The pointer is borrowed from the request and null when the member is missing; handlers test it
// before looking at its type.
const Json* arg(const CommandRequest& request, std::string_view key) { return json_reader::member(request.args, key); }

// Returns void so that a void handler can reject and leave in one statement. For key "value" and
// command "plugin:window|set_size" the page reads: invalid args `value` for command
// `plugin:window|set_size`.
void reject_invalid(const Responder& responder, std::string_view key, const CommandRequest& request) {
  responder.reject("invalid args `" + std::string(key) + "` for command `" + request.command + "`");
}

// The counterpart of answer() for queries: the value itself goes to the page, so T must be a type
// the responder can resolve with, such as the bool of is_visible.
template <class T>
void answer_result(const Responder& responder, const Result<T>& result) {
  if (result) {
    responder.resolve(result.value());
  } else {
    responder.reject(result.error().text);
  }
}

// Application identity.

void app_version(App& app, const CommandRequest&, const Responder& responder) {
  responder.resolve(app.config().identity.version);
}

void app_name(App& app, const CommandRequest&, const Responder& responder) {
  // Resolves with the configured package name; the identifier is a separate field with a command
  // of its own.
  responder.resolve(app.config().identity.package_name);
}

void app_identifier(App& app, const CommandRequest&, const Responder& responder) {
  responder.resolve(app.config().identity.identifier);
}

// Events.

void event_listener(App&, const CommandRequest&, const Responder& responder) {
  // Listeners live in the page's script interface; every event reaches every page.
  responder.resolve(nullptr);
}

// Reads "event" and, for emit_to, "target"; answers the argument error itself.
const Json* event_name(const CommandRequest& request, const Responder& responder) {
  const Json* event = arg(request, "event");
  // An event name of another JSON type is refused, not converted, because the emitting handlers
  // call get<std::string>() on the result without a further check.
  if (event == nullptr || !event->is_string()) {
    reject_invalid(responder, "event", request);
    return nullptr;
  }
  return event;
}

// The payload is optional: a missing one is sent as JSON null, so emitting an event without data
// is not an error.
Json event_payload(const CommandRequest& request) {
  const Json* payload = arg(request, "payload");
  return payload ? *payload : Json(nullptr);
}

void event_emit(App& app, const CommandRequest& request, const Responder& responder) {
  const Json* event = event_name(request, responder);
  // event_name has already rejected the request at this point, so the handler must leave without
  // answering a second time.
  if (event == nullptr) return;
  app.emit(event->get<std::string>(), event_payload(request));
  responder.resolve(nullptr);
}

// Checks "event" before "target", so a request that lacks both is rejected for "event". Nothing is
// emitted unless both are strings.
void event_emit_to(App& app, const CommandRequest& request, const Responder& responder) {
  const Json* event = event_name(request, responder);
  if (event == nullptr) return;
  const Json* target = arg(request, "target");
  if (target == nullptr || !target->is_string()) return reject_invalid(responder, "target", request);
  app.emit_to(target->get<std::string>(), event->get<std::string>(), event_payload(request));
  responder.resolve(nullptr);
}

// Windows: every operation but get_all_windows and create acts on the window
// named by "label", or on the calling page's own window.

void get_all_windows(App& app, const CommandRequest&, const Responder& responder) {
  responder.resolve(app.window_labels());
}

using WindowHandler = void (*)(Window& window, const CommandRequest& request, const Responder& responder);

// Adapts a handler that wants a Window to the table's Handler signature. The handler is a template
// argument, not a captured value, so each instantiation is a plain function whose address fits in
// the constexpr table.
template <WindowHandler handler>
void on_window(App& app, const CommandRequest& request, const Responder& responder) {
  // This shared pointer holds the window until the handler returns, so an operation such as close
  // cannot destroy the object while its own method is still running.
  const auto window = target_window(app, request);
  if (!window) return responder.reject("window not found");
  handler(*window, request, responder);
}

void window_is_visible(Window& window, const CommandRequest&, const Responder& responder) {
  answer_result(responder, window.is_visible());
}

void window_is_minimized(Window& window, const CommandRequest&, const Responder& responder) {
  answer_result(responder, window.is_minimized());
}

// Unlike the yes/no queries, the size is no plain JSON value, so it is unpacked by hand into an
// object with "width" and "height".
void window_inner_size(Window& window, const CommandRequest&, const Responder& responder) {
  auto r = window.inner_size();
  if (!r) return responder.reject(r.error().text);
  responder.resolve(Json{{"width", r->width}, {"height", r->height}});
}

// Makes a handler out of a Window method that takes no arguments and returns a Status; the table
// names the method, as in window_operation<&Window::hide>. A new operation of this shape needs a
// table row and no handler of its own.
template <Status (Window::*operation)()>
void window_operation(Window& window, const CommandRequest&, const Responder& responder) {
  answer(responder, (window.*operation)());
}

// The same for methods that take a switch. "value" must be a JSON boolean: 1 or "true" is rejected
// before the window is touched.
template <Status (Window::*operation)(bool)>
void window_flag(Window& window, const CommandRequest& request, const Responder& responder) {
  const Json* value = arg(request, "value");
  if (value == nullptr || !value->is_boolean()) return reject_invalid(responder, "value", request);
  answer(responder, (window.*operation)(value->get<bool>()));
}

// "value" as {a, b}, both integers.
std::optional<std::pair<int, int>> integer_pair(const CommandRequest& request, const char* a, const char* b) {
  // The object test has to come first, since member lookup is meant for objects. value() then
  // supplies a null Json for a missing member, which lets absent and non-integer members fail in
  // the same test. With "width" and "height", {"width": 800, "height": 600} gives {800, 600},
  // while {"width": 800} gives nullopt.
  const Json* value = arg(request, "value");
  if (value == nullptr || !value->is_object() || !json_integer(value->value(a, Json())) ||
      !json_integer(value->value(b, Json()))) {
    return std::nullopt;
  }
  // Both members are known to exist and to be integers here. Indexing a const object by a missing
  // key, or dereferencing an empty optional, would be undefined, so this line relies on the test
  // above.
  return std::pair{static_cast<int>(*json_integer((*value)[a])), static_cast<int>(*json_integer((*value)[b]))};
}

void window_set_size(Window& window, const CommandRequest& request, const Responder& responder) {
  const auto size = integer_pair(request, "width", "height");
  // The error names "value" as a whole, whichever of its two members was missing or of the wrong
  // type.
  if (!size) return reject_invalid(responder, "value", request);
  answer(responder, window.set_size({size->first, size->second}));
}

void window_set_position(Window& window, const CommandRequest& request, const Responder& responder) {
  const auto position = integer_pair(request, "x", "y");
  if (!position) return reject_invalid(responder, "value", request);
  answer(responder, window.set_position(position->first, position->second));
}

// A window operation whose service is not part of this build yet: the window
// is still looked up first.
void window_not_available(Window&, const CommandRequest& request, const Responder& responder) {
  // Uses the same wording as handle_framework_command does for a row without a handler. The
  // difference is that a bad label is reported first, as "window not found".
  responder.reject(request.command + " is not available in this build");
}

// Dialogs.

void dialog_message(App& app, const CommandRequest& request, const Responder& responder) {
  // Members the page leaves out, or that yield no text, keep the defaults of MessageDialogRequest.
  MessageDialogRequest dialog;
  if (auto v = json_reader::text_member(request.args, "message")) dialog.message = std::move(*v);
  if (auto v = json_reader::text_member(request.args, "title")) dialog.title = std::move(*v);
  if (auto v = json_reader::text_member(request.args, "kind")) dialog.kind = std::move(*v);
  // A "buttons" argument that is not an object is ignored, not rejected; the three labels then
  // stay unset, and the GTK dialog falls back to its single default button.
  if (const Json* buttons = arg(request, "buttons"); buttons && buttons->is_object()) {
    dialog.yes_label = json_reader::text_member(*buttons, "yes");
    dialog.no_label = json_reader::text_member(*buttons, "no");
    dialog.cancel_label = json_reader::text_member(*buttons, "cancel");
  }
  // The handler returns while the dialog is still open, so the callback owns a copy of the
  // responder and must not refer to the request. An empty answer, where no label applies, reaches
  // the page as null.
  app.dialogs().message(dialog, [responder](std::optional<std::string> pressed) {
    responder.resolve(pressed ? Json(*pressed) : Json(nullptr));
  });
}

void dialog_save(App& app, const CommandRequest& request, const Responder& responder) {
  SaveDialogRequest dialog;
  const Json* options = arg(request, "options");
  // Accepts the members nested or flat: {"options": {"title": "A"}} and {"title": "A"} mean the
  // same. When "options" is an object the outer members are not consulted at all. The reference
  // points into the request, so it is used only before this handler returns.
  const Json& source = options && options->is_object() ? *options : request.args;
  if (auto v = json_reader::text_member(source, "defaultPath")) dialog.default_path = std::move(*v);
  if (auto v = json_reader::text_member(source, "title")) dialog.title = std::move(*v);
  if (const Json* filters = json_reader::member(source, "filters"); filters && filters->is_array()) {
    for (const auto& f : *filters) {
      // Malformed entries are skipped one at a time, so a bad filter or extension does not cost
      // the page its other filters.
      if (!f.is_object()) continue;
      FileFilter filter;
      if (auto n = json_reader::text_member(f, "name")) filter.name = std::move(*n);
      if (const Json* ext = json_reader::member(f, "extensions"); ext && ext->is_array()) {
        for (const auto& e : *ext) {
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        }
      }
      // A filter without a name or without usable extensions is still passed on; nothing here
      // drops it.
      dialog.filters.push_back(std::move(filter));
    }
  }
  app.dialogs().save(
      dialog, [responder](std::optional<std::string> path) { responder.resolve(path ? Json(*path) : Json(nullptr)); });
}

// Start at login.

void autostart_is_enabled(App& app, const CommandRequest&, const Responder& responder) {
  answer_result(responder, app.autostart().is_enabled());
}

void autostart_enable(App& app, const CommandRequest&, const Responder& responder) {
  answer(responder, app.autostart().enable());
}

void autostart_disable(App& app, const CommandRequest&, const Responder& responder) {
  answer(responder, app.autostart().disable());
}

// Window operations outside the default set are granted one by one.
constexpr std::array kFrameworkCommands{
    FrameworkCommand{"plugin:app|version", "core:app:default", &app_version},
    FrameworkCommand{"plugin:app|name", "core:app:default", &app_name},
    FrameworkCommand{"plugin:app|identifier", "core:app:default", &app_identifier},
    FrameworkCommand{"plugin:event|listen", "core:event:default", &event_listener},
    FrameworkCommand{"plugin:event|unlisten", "core:event:default", &event_listener},
    FrameworkCommand{"plugin:event|emit", "core:event:default", &event_emit},
    FrameworkCommand{"plugin:event|emit_to", "core:event:default", &event_emit_to},
    FrameworkCommand{"plugin:window|get_all_windows", "core:window:default", &get_all_windows},
    FrameworkCommand{"plugin:window|is_visible", "core:window:default", &on_window<&window_is_visible>},
    FrameworkCommand{"plugin:window|is_minimized", "core:window:default", &on_window<&window_is_minimized>},
    FrameworkCommand{"plugin:window|inner_size", "core:window:default", &on_window<&window_inner_size>},
    FrameworkCommand{"plugin:window|close", "core:window:allow-close", &on_window<&window_operation<&Window::close>>},
    FrameworkCommand{"plugin:window|create", "core:window:allow-create"},
    FrameworkCommand{"plugin:window|hide", "core:window:allow-hide", &on_window<&window_operation<&Window::hide>>},
    FrameworkCommand{"plugin:window|minimize", "core:window:allow-minimize",
                     &on_window<&window_operation<&Window::minimize>>},
    FrameworkCommand{"plugin:window|set_always_on_top", "core:window:allow-set-always-on-top",
                     &on_window<&window_flag<&Window::set_always_on_top>>},
    FrameworkCommand{"plugin:window|set_focus", "core:window:allow-set-focus",
                     &on_window<&window_operation<&Window::set_focus>>},
    FrameworkCommand{"plugin:window|set_ignore_cursor_events", "core:window:allow-set-ignore-cursor-events",
                     &on_window<&window_flag<&Window::set_ignore_cursor_events>>},
    FrameworkCommand{"plugin:window|set_position", "core:window:allow-set-position", &on_window<&window_set_position>},
    FrameworkCommand{"plugin:window|set_size", "core:window:allow-set-size", &on_window<&window_set_size>},
    FrameworkCommand{"plugin:window|show", "core:window:allow-show", &on_window<&window_operation<&Window::show>>},
    FrameworkCommand{"plugin:window|toggle_maximize", "core:window:allow-toggle-maximize",
                     &on_window<&window_operation<&Window::toggle_maximize>>},
    // Known to the framework but outside the grant.
    FrameworkCommand{"plugin:window|set_title", "core:window:allow-set-title", &on_window<&window_not_available>},
    FrameworkCommand{"plugin:window|unminimize", "core:window:allow-unminimize", &on_window<&window_not_available>},
    FrameworkCommand{"plugin:window|maximize", "core:window:allow-maximize", &on_window<&window_not_available>},
    FrameworkCommand{"plugin:window|set_decorations", "core:window:allow-set-decorations",
                     &on_window<&window_not_available>},
    FrameworkCommand{"plugin:window|start_dragging", "core:window:allow-start-dragging",
                     &on_window<&window_not_available>},
    FrameworkCommand{"plugin:clipboard-manager|read_text", "clipboard-manager:allow-read-text"},
    FrameworkCommand{"plugin:clipboard-manager|write_text", "clipboard-manager:allow-write-text"},
    FrameworkCommand{"plugin:dialog|message", "dialog:default", &dialog_message},
    FrameworkCommand{"plugin:dialog|save", "dialog:default", &dialog_save},
    FrameworkCommand{"plugin:dialog|open", "dialog:default"},
    FrameworkCommand{"plugin:autostart|enable", "autostart:default", &autostart_enable},
    FrameworkCommand{"plugin:autostart|disable", "autostart:default", &autostart_disable},
    FrameworkCommand{"plugin:autostart|is_enabled", "autostart:default", &autostart_is_enabled},
};

// A linear search that returns the first row with exactly this name, or null. The pointer refers
// to the static table and stays valid for the whole run.
const FrameworkCommand* find_command(std::string_view name) {
  for (const auto& c : kFrameworkCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

// Tests the prefix alone, not the table: "plugin:none|x" counts as a framework command and is
// later rejected as not found. substr clips to the length of the name, so an empty or short one is
// simply false.
bool is_framework_command(std::string_view command) { return command.substr(0, 7) == "plugin:"; }

// The views refer to the table's literals and remain valid after the call. Rows without a handler
// are included, so a name in this list is known but not necessarily available.
std::vector<std::string_view> framework_command_names() {
  std::vector<std::string_view> names;
  names.reserve(kFrameworkCommands.size());
  for (const auto& c : kFrameworkCommands) names.push_back(c.name);
  return names;
}

// All conditions must hold: the page's origin, the calling window, a known command and its
// permission. A page that is not the app's own gets past the first test only when the capability
// sets remote_pages, and then faces the same tests as any other.
bool framework_command_allowed(const Capability& capability, std::string_view command, std::string_view window_label,
                               bool app_page) {
  if (!app_page && !capability.remote_pages) return false;
  if (!contains(capability.windows, window_label)) return false;
  const FrameworkCommand* known = find_command(command);
  // An unknown name has no permission to compare, so it is denied.
  return known != nullptr && permission_granted(capability, known->permission);
}

// The order of the tests decides which error a page reads: "not found" for an unknown name, then
// "not allowed", then "not available". So "plugin:window|create", which has no handler, is "not
// allowed" without its grant and "not available" with it.
void handle_framework_command(App& app, const CommandRequest& request, const Responder& responder, bool app_page) {
  const std::string& name = request.command;
  const FrameworkCommand* command = find_command(name);
  if (command == nullptr) {
    responder.reject("Command " + name + " not found");
    return;
  }
  if (!framework_command_allowed(app.config().capability, name, request.window_label, app_page)) {
    responder.reject(name + " not allowed");
    return;
  }
  // Must stay ahead of the call below, which would otherwise go through a null function pointer
  // for rows that name no handler.
  if (command->handler == nullptr) {
    // Granted, but the service behind it is not part of this build yet.
    responder.reject(name + " is not available in this build");
    return;
  }
  // From here the handler owes the page its answer; nothing is sent on its behalf after it
  // returns.
  command->handler(app, request, responder);
}

}  // namespace murla::platform
