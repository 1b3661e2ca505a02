#pragma once
// The desktop framework as the rest of the program sees it: the running
// application, its main thread, windows and events. Backends: GTK/WebKitGTK
// (platform/gtk) and headless (platform/headless, for tests).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/app_config.h"
#include "platform/services.h"
#include "platform/state_registry.h"
#include "platform/window.h"

namespace murla::platform {

class App {
 public:
  virtual ~App() = default;

  StateRegistry& states() { return *states_; }
  const AppConfig& config() const { return config_; }
  // The process's command-line arguments, without the program name.
  const std::vector<std::string>& args() const { return args_; }

  // Main thread. A task posted from the main thread runs at once; from any
  // other thread it runs on the main thread's loop. Fails once the loop is gone.
  virtual bool on_main_thread() const = 0;
  virtual Status post_main_thread_task(std::function<void()> task) = 0;

  // Windows (main thread only).
  virtual Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;

  // Events to the pages: to every window, or to the window with this label.
  // Callable from any thread; delivery happens on the main thread.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;

  // Says whether the command `command` would now answer null and change
  // nothing. While it would, a page's call of it may be answered with null
  // inside the page's own web process, without reaching this process (the
  // GTK backend shares the answers with its web processes). Callable from any
  // thread; cheap enough to be called under the caller's lock.
  virtual void set_null_answer(std::string_view command, bool null_answer) = 0;

  // The primary display (nullopt when there is none).
  virtual std::optional<DisplayInfo> primary_display() const = 0;

  // The tray (main thread only for create).
  virtual Result<std::shared_ptr<Tray>> create_tray(TrayConfig config) = 0;
  virtual std::shared_ptr<Tray> tray(std::string_view id) const = 0;

  virtual Dialogs& dialogs() = 0;
  virtual Clipboard& clipboard() = 0;
  virtual Autostart& autostart() = 0;

  // Ends the event loop; the process then exits with this code. The exit
  // hooks run first, on the main thread.
  virtual void exit(int code) = 0;
  // Runs the exit hooks (which release what a new copy would find taken,
  // such as the single-instance socket), starts the running executable again
  // with the same arguments and ends this process with status 0.
  virtual void restart() = 0;
  void add_exit_hook(std::function<void()> hook) { exit_hooks_.push_back(std::move(hook)); }
  // Runs once the event loop has ended and nothing is posted to the main
  // thread any more: the place to join worker threads, which may still be
  // waiting for the main thread while the exit hooks run.
  void add_teardown_hook(std::function<void()> hook) { teardown_hooks_.push_back(std::move(hook)); }

 protected:
  App(std::shared_ptr<StateRegistry> states, AppConfig config, std::vector<std::string> args)
      : states_(std::move(states)), config_(std::move(config)), args_(std::move(args)) {}

  void run_exit_hooks() {
    auto hooks = std::move(exit_hooks_);
    exit_hooks_.clear();
    for (auto& hook : hooks) hook();
  }
  void run_teardown_hooks() {
    auto hooks = std::move(teardown_hooks_);
    teardown_hooks_.clear();
    for (auto& hook : hooks) hook();
  }

 private:
  std::shared_ptr<StateRegistry> states_;
  AppConfig config_;
  std::vector<std::string> args_;
  std::vector<std::function<void()>> exit_hooks_;
  std::vector<std::function<void()>> teardown_hooks_;
};

}  // namespace murla::platform
