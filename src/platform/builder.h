#pragma once
// What start-up hands the framework before the event loop runs: the shared
// state, the setup step, the plugins, the command handler and the
// window-event handler.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/command.h"
#include "platform/state_registry.h"

namespace murla::platform {

class App;

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  // For CloseRequested: set to true to keep the window open.
  bool prevent_close = false;
};

using SetupStep = std::function<Status(App& app)>;
using WindowEventHandler = std::function<void(App& app, WindowEvent& event)>;

// The start-at-login service installs a per-user entry that starts the
// program with these arguments.
struct AutostartPlugin {
  std::vector<std::string> args;
};

struct Plugins {
  bool clipboard = false;
  bool dialog = false;
  std::optional<AutostartPlugin> autostart;
};

class Builder {
 public:
  Builder() : states_(std::make_shared<StateRegistry>()) {}

  template <class T>
  Builder& manage(std::shared_ptr<T> object) {
    states_->manage<T>(std::move(object));
    return *this;
  }
  Builder& setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
  }
  Builder& plugin_clipboard() {
    plugins_.clipboard = true;
    return *this;
  }
  Builder& plugin_dialog() {
    plugins_.dialog = true;
    return *this;
  }
  Builder& plugin_autostart(AutostartPlugin config) {
    plugins_.autostart = std::move(config);
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
  }
  Builder& on_window_event(WindowEventHandler handler) {
    window_event_handler_ = std::move(handler);
    return *this;
  }

  const std::shared_ptr<StateRegistry>& states() const { return states_; }
  const SetupStep& setup_step() const { return setup_; }
  const Plugins& plugins() const { return plugins_; }
  const CommandHandler& command_handler() const { return command_handler_; }
  const WindowEventHandler& window_event_handler() const { return window_event_handler_; }

 private:
  std::shared_ptr<StateRegistry> states_;
  SetupStep setup_;
  Plugins plugins_;
  CommandHandler command_handler_;
  WindowEventHandler window_event_handler_;
};

}  // namespace murla::platform
