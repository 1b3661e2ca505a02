#include "platform/framework_commands.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/app.h"

namespace murla::platform {
namespace {

struct FrameworkCommand {
  std::string_view name;
  // The permission that grants it: a service's default set ("window:default")
  // or one single operation ("window:allow-hide").
  std::string_view permission;
};

// Window operations outside the default set are granted one by one.
constexpr std::array kFrameworkCommands{
    FrameworkCommand{"plugin:app|version", "core:app:default"},
    FrameworkCommand{"plugin:app|name", "core:app:default"},
    FrameworkCommand{"plugin:app|identifier", "core:app:default"},
    FrameworkCommand{"plugin:event|listen", "core:event:default"},
    FrameworkCommand{"plugin:event|unlisten", "core:event:default"},
    FrameworkCommand{"plugin:event|emit", "core:event:default"},
    FrameworkCommand{"plugin:event|emit_to", "core:event:default"},
    FrameworkCommand{"plugin:window|get_all_windows", "core:window:default"},
    FrameworkCommand{"plugin:window|is_visible", "core:window:default"},
    FrameworkCommand{"plugin:window|is_minimized", "core:window:default"},
    FrameworkCommand{"plugin:window|inner_size", "core:window:default"},
    FrameworkCommand{"plugin:window|close", "core:window:allow-close"},
    FrameworkCommand{"plugin:window|create", "core:window:allow-create"},
    FrameworkCommand{"plugin:window|hide", "core:window:allow-hide"},
    FrameworkCommand{"plugin:window|minimize", "core:window:allow-minimize"},
    FrameworkCommand{"plugin:window|set_always_on_top", "core:window:allow-set-always-on-top"},
    FrameworkCommand{"plugin:window|set_focus", "core:window:allow-set-focus"},
    FrameworkCommand{"plugin:window|set_ignore_cursor_events", "core:window:allow-set-ignore-cursor-events"},
    FrameworkCommand{"plugin:window|set_position", "core:window:allow-set-position"},
    FrameworkCommand{"plugin:window|set_size", "core:window:allow-set-size"},
    FrameworkCommand{"plugin:window|show", "core:window:allow-show"},
    FrameworkCommand{"plugin:window|toggle_maximize", "core:window:allow-toggle-maximize"},
    // Known to the framework but outside the grant.
    FrameworkCommand{"plugin:window|set_title", "core:window:allow-set-title"},
    FrameworkCommand{"plugin:window|unminimize", "core:window:allow-unminimize"},
    FrameworkCommand{"plugin:window|maximize", "core:window:allow-maximize"},
    FrameworkCommand{"plugin:window|set_decorations", "core:window:allow-set-decorations"},
    FrameworkCommand{"plugin:window|start_dragging", "core:window:allow-start-dragging"},
    FrameworkCommand{"plugin:clipboard-manager|read_text", "clipboard-manager:allow-read-text"},
    FrameworkCommand{"plugin:clipboard-manager|write_text", "clipboard-manager:allow-write-text"},
    FrameworkCommand{"plugin:dialog|message", "dialog:default"},
    FrameworkCommand{"plugin:dialog|save", "dialog:default"},
    FrameworkCommand{"plugin:dialog|open", "dialog:default"},
    FrameworkCommand{"plugin:autostart|enable", "autostart:default"},
    FrameworkCommand{"plugin:autostart|disable", "autostart:default"},
    FrameworkCommand{"plugin:autostart|is_enabled", "autostart:default"},
};

const FrameworkCommand* find_command(std::string_view name) {
  for (const auto& c : kFrameworkCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// "core:window:allow-hide" lies in the grant when it is listed itself, or
// when it names a default set that is listed ("core:window:default").
bool permission_granted(const Capability& capability, std::string_view permission) {
  if (contains(capability.window_operations, permission) || contains(capability.permission_sets, permission)) return true;
  return false;
}

std::shared_ptr<Window> target_window(App& app, const CommandRequest& request) {
  std::string label = request.window_label;
  if (request.args.is_object()) {
    const auto it = request.args.find("label");
    if (it != request.args.end() && it->is_string()) label = it->get<std::string>();
  }
  return app.window(label);
}

void answer(const Responder& responder, const Status& status) {
  if (status.ok()) {
    responder.resolve(nullptr);
  } else {
    responder.reject(status.error().text);
  }
}

const Json* arg(const CommandRequest& request, std::string_view key) {
  if (!request.args.is_object()) return nullptr;
  const auto it = request.args.find(std::string(key));
  return it == request.args.end() ? nullptr : &*it;
}

}  // namespace

bool is_framework_command(std::string_view command) { return command.substr(0, 7) == "plugin:"; }

bool framework_command_allowed(const Capability& capability, std::string_view command, std::string_view window_label,
                               bool app_page) {
  if (!app_page && !capability.remote_pages) return false;
  if (!contains(capability.windows, window_label)) return false;
  const FrameworkCommand* known = find_command(command);
  return known != nullptr && permission_granted(capability, known->permission);
}

void handle_framework_command(App& app, const CommandRequest& request, const Responder& responder, bool app_page) {
  const std::string& name = request.command;
  if (find_command(name) == nullptr) {
    responder.reject("Command " + name + " not found");
    return;
  }
  if (!framework_command_allowed(app.config().capability, name, request.window_label, app_page)) {
    responder.reject(name + " not allowed");
    return;
  }
  const auto& identity = app.config().identity;
  if (name == "plugin:app|version") return responder.resolve(identity.version);
  if (name == "plugin:app|name") return responder.resolve(identity.package_name);
  if (name == "plugin:app|identifier") return responder.resolve(identity.identifier);
  if (name == "plugin:event|listen" || name == "plugin:event|unlisten") {
    // Listeners live in the page's script interface; every event reaches every page.
    return responder.resolve(nullptr);
  }
  if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
    const Json* event = arg(request, "event");
    if (event == nullptr || !event->is_string()) return responder.reject("invalid args `event` for command `" + name + "`");
    const Json* payload = arg(request, "payload");
    const Json value = payload ? *payload : Json(nullptr);
    if (name == "plugin:event|emit") {
      app.emit(event->get<std::string>(), value);
    } else {
      const Json* target = arg(request, "target");
      if (target == nullptr || !target->is_string()) return responder.reject("invalid args `target` for command `" + name + "`");
      app.emit_to(target->get<std::string>(), event->get<std::string>(), value);
    }
    return responder.resolve(nullptr);
  }
  if (name == "plugin:window|get_all_windows") return responder.resolve(app.window_labels());

  const auto window = target_window(app, request);
  if (name.rfind("plugin:window|", 0) == 0 && name != "plugin:window|create") {
    if (!window) return responder.reject("window not found");
    if (name == "plugin:window|is_visible") {
      auto r = window->is_visible();
      return r ? responder.resolve(*r) : responder.reject(r.error().text);
    }
    if (name == "plugin:window|is_minimized") {
      auto r = window->is_minimized();
      return r ? responder.resolve(*r) : responder.reject(r.error().text);
    }
    if (name == "plugin:window|inner_size") {
      auto r = window->inner_size();
      return r ? responder.resolve(Json{{"width", r->width}, {"height", r->height}}) : responder.reject(r.error().text);
    }
    if (name == "plugin:window|close") return answer(responder, window->close());
    if (name == "plugin:window|hide") return answer(responder, window->hide());
    if (name == "plugin:window|show") return answer(responder, window->show());
    if (name == "plugin:window|minimize") return answer(responder, window->minimize());
    if (name == "plugin:window|set_focus") return answer(responder, window->set_focus());
    if (name == "plugin:window|toggle_maximize") return answer(responder, window->toggle_maximize());
    if (name == "plugin:window|set_always_on_top" || name == "plugin:window|set_ignore_cursor_events") {
      const Json* value = arg(request, "value");
      if (value == nullptr || !value->is_boolean()) return responder.reject("invalid args `value` for command `" + name + "`");
      return answer(responder, name == "plugin:window|set_always_on_top" ? window->set_always_on_top(value->get<bool>())
                                                                          : window->set_ignore_cursor_events(value->get<bool>()));
    }
    if (name == "plugin:window|set_size" || name == "plugin:window|set_position") {
      const Json* value = arg(request, "value");
      const bool size = name == "plugin:window|set_size";
      const char* a = size ? "width" : "x";
      const char* b = size ? "height" : "y";
      if (value == nullptr || !value->is_object() || !json_integer(value->value(a, Json())) ||
          !json_integer(value->value(b, Json()))) {
        return responder.reject("invalid args `value` for command `" + name + "`");
      }
      const int first = static_cast<int>(*json_integer((*value)[a]));
      const int second = static_cast<int>(*json_integer((*value)[b]));
      return answer(responder, size ? window->set_size({first, second}) : window->set_position(first, second));
    }
  }
  if (name == "plugin:dialog|message") {
    MessageDialogRequest dialog;
    if (const Json* v = arg(request, "message"); v && v->is_string()) dialog.message = v->get<std::string>();
    if (const Json* v = arg(request, "title"); v && v->is_string()) dialog.title = v->get<std::string>();
    if (const Json* v = arg(request, "kind"); v && v->is_string()) dialog.kind = v->get<std::string>();
    if (const Json* buttons = arg(request, "buttons"); buttons && buttons->is_object()) {
      auto label = [&](const char* key) -> std::optional<std::string> {
        const auto it = buttons->find(key);
        if (it != buttons->end() && it->is_string()) return it->get<std::string>();
        return std::nullopt;
      };
      dialog.yes_label = label("yes");
      dialog.no_label = label("no");
      dialog.cancel_label = label("cancel");
    }
    app.dialogs().message(dialog, [responder](std::optional<std::string> pressed) {
      responder.resolve(pressed ? Json(*pressed) : Json(nullptr));
    });
    return;
  }
  if (name == "plugin:dialog|save") {
    SaveDialogRequest dialog;
    const Json* options = arg(request, "options");
    const Json& source = options && options->is_object() ? *options : request.args;
    if (auto it = source.find("defaultPath"); it != source.end() && it->is_string()) {
      dialog.default_path = it->get<std::string>();
    }
    if (auto it = source.find("title"); it != source.end() && it->is_string()) dialog.title = it->get<std::string>();
    if (auto it = source.find("filters"); it != source.end() && it->is_array()) {
      for (const auto& f : *it) {
        if (!f.is_object()) continue;
        FileFilter filter;
        if (auto n = f.find("name"); n != f.end() && n->is_string()) filter.name = n->get<std::string>();
        if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
          for (const auto& e : *ext) {
            if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
          }
        }
        dialog.filters.push_back(std::move(filter));
      }
    }
    app.dialogs().save(dialog, [responder](std::optional<std::string> path) {
      responder.resolve(path ? Json(*path) : Json(nullptr));
    });
    return;
  }
  if (name == "plugin:autostart|is_enabled") {
    auto r = app.autostart().is_enabled();
    return r ? responder.resolve(*r) : responder.reject(r.error().text);
  }
  if (name == "plugin:autostart|enable") return answer(responder, app.autostart().enable());
  if (name == "plugin:autostart|disable") return answer(responder, app.autostart().disable());

  // Granted, but the service behind it is not part of this build yet.
  responder.reject(name + " is not available in this build");
}

}  // namespace murla::platform
