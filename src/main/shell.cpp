#include "main/shell.h"

#include <algorithm>
#include <span>

#include "base/clock.h"
#include "base/fatal.h"
#include "base/logging.h"
#include "commands/runtime.h"
#include "commands/system.h"
#include "commands/voice_trigger.h"
#include "context/context_detector.h"
#include "keyboard/command_trigger.h"
#include "keyboard/key_monitor.h"
#include "keyboard/trigger_delivery.h"
#include "keyboard/voice_trigger_manager.h"
#include "main/app_config.h"
#include "platform/app.h"
#include "platform/display_session.h"
#include "platform/portal_shortcuts.h"
#include "platform/session_trigger.h"
#include "platform/x11/key_source_x11.h"
#include "single_instance/single_instance.h"
#include "window/window_state.h"

namespace murla {
namespace shell {
namespace {

constexpr std::string_view kTarget = "murla";

// Owns the single-instance listener thread for the life of the event loop.
struct ListenerHolder {
  std::unique_ptr<single_instance::Listener> listener;
};

void bring_forward(platform::App& app, const char* label) {
  auto window = app.window(label);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace

std::shared_ptr<keyboard::macos::KeyMonitor> make_key_monitor(platform::App& app) {
  auto deliver = [&app](keyboard::EmissionChannel& channel) {
    keyboard::run_delivery(channel, keyboard::app_delivery(app));
  };
  auto manager = app.states().shared<keyboard::VoiceTriggerManager>();
  // On a Wayland session the desktop's GlobalShortcuts portal reports the
  // key wherever the focus is, where the desktop has one; XWayland hears it
  // only while an X11 window has the focus.
  auto make_source = [manager]() -> std::unique_ptr<platform::KeyEventSource> {
    if (platform::wayland_session() && platform::global_shortcuts_available()) {
      return platform::make_portal_key_source([manager]() -> std::optional<platform::ShortcutKey> {
        const auto key = manager->configured_key();
        if (!key) return std::nullopt;
        return platform::ShortcutKey{keyboard::macos::press_event(*key), keyboard::macos::shortcut_trigger(*key)};
      });
    }
    return platform::x11::make_key_source();
  };
  return std::make_shared<keyboard::macos::KeyMonitor>(manager, make_source, deliver);
}

bool started_minimized(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--minimized") != args.end();
}

std::vector<platform::TrayMenuItem> idle_tray_menu() {
  return {{"show", "显示主窗口"}, platform::TrayMenuItem::separator(), {"quit", "退出 Murla"}};
}

void begin_voice_runtime_activity(platform::App& app) {
  // Linux does not nap or throttle an idle process; what keeps the voice
  // runtime at full speed here is the web views' background throttling,
  // which the windows turn off. What keeps it light while nothing happens:
  // its trigger poll is answered in its own web process while no toggle
  // waits.
  commands::runtime::answer_idle_trigger_polls_in_page(app);
}

Status setup(platform::App& app) {
  // 1. The single-instance listener.
  if (auto instance = app.states().get<single_instance::PrimaryInstanceSlot>().take()) {
    auto holder = std::make_shared<ListenerHolder>();
    holder->listener =
        single_instance::Listener::start(std::move(*instance), [&app] { single_instance::activate_main_window(app); });
    app.add_exit_hook([holder] {
      if (holder->listener) holder->listener->stop();
    });
  }

  // 2-3. The main window. The icon was decoded once, with the configuration.
  const auto& icons = app.config().default_window_icon;
  const bool minimized = started_minimized(app.args());
  if (auto main = app.window("main")) {
    if (!icons.empty()) (void)main->set_icon(icons);
    log::warn(kTarget, "Failed to apply Murla native vibrancy: this window system has no vibrancy effect");
    if (!minimized) {
      (void)main->show();
      (void)main->set_focus();
    } else {
      log::info(kTarget, "Launched with --minimized, staying hidden in tray");
    }
  }

  // 4-7. The tray.
  const auto* tray_icon = icons.at_least(kTrayIconSize);
  if (!tray_icon) fatal("failed to load tray icon: the configuration carries no decoded icon");
  platform::TrayConfig tray;
  tray.id = kTrayId;
  tray.icon = *tray_icon;
  tray.tooltip =
      commands::voice_trigger::tray_tooltip(app.states().get<keyboard::VoiceTriggerManager>().committed_key());
  tray.menu = idle_tray_menu();
  tray.on_menu_item = &on_tray_menu_item;
  tray.on_icon_event = &on_tray_icon_event;
  if (auto created = app.create_tray(std::move(tray)); !created) return created.take_error();

  // 8. Background activity of the voice runtime.
  begin_voice_runtime_activity(app);

  // 9. Start at login.
  if (auto repaired = commands::system::repair_auto_launch_if_enabled(app); !repaired) {
    log::warn(kTarget, "Failed to refresh the installed auto-launch entry: {}", repaired.error().text);
  }

  // 10. The overlay window, prepared once and kept for the life of the
  // process (the overlay page hides it as soon as it has rendered). While
  // the user waits for the main window, its page and the overlay's (the voice
  // runtime) would share the processor: the overlay's page loads once the
  // main page has painted its first content (or after a time limit, or at a
  // trigger that reveals the overlay before that). A start that paints no
  // main window loads it at once.
  auto& windows = app.states().get<window::WindowState>();
  const auto painting = minimized ? nullptr : app.window("main");
  if (!painting) {
    windows.prewarm_overlay(app);
  } else {
    windows.prewarm_overlay(app, window::WindowState::PageLoad::WhenAsked);
    painting->when_first_content_painted(kOverlayPageWait, [&app](bool painted) {
      app.states().get<window::WindowState>().load_overlay_page(
          app, painted ? "the main window painted its first content" : "the main window painted nothing in time");
    });
  }
  // 11. The context observer, joined once the event loop has ended.
  auto& detector = app.states().get<context::ContextDetector>();
  detector.start_observer();
  app.add_teardown_hook([&detector] { detector.stop_observer(); });

  // 12. The trigger-key monitor, running from now on when a key is committed.
  auto monitor = make_key_monitor(app);
  app.states().manage(monitor);
  app.add_teardown_hook([monitor] { monitor->shutdown(); });
  if (app.states().get<keyboard::VoiceTriggerManager>().committed_key()) monitor->ensure();

  // 13. The trigger by command (`murla --toggle`) over the session bus: the
  // service goes with the event loop, the delivery thread is joined after it.
  auto command_trigger = std::make_shared<keyboard::CommandTrigger>(
      app.states().shared<keyboard::VoiceTriggerManager>(),
      [&app](keyboard::EmissionChannel& channel) { keyboard::run_delivery(channel, keyboard::app_delivery(app)); });
  app.states().manage(command_trigger);
  app.add_teardown_hook([command_trigger] { command_trigger->shutdown(); });
  auto served = platform::serve_session_trigger(
      [command_trigger] { (void)command_trigger->tap(static_cast<std::uint64_t>(monotonic_ms())); });
  if (!served) {
    log::warn(kTarget, "`murla --toggle` cannot reach this copy: {}", served.error().text);
  } else {
    auto service = std::make_shared<std::unique_ptr<platform::SessionTriggerService>>(std::move(served.value()));
    app.add_exit_hook([service] { service->reset(); });
  }
  return {};
}

void on_tray_menu_item(platform::App& app, const std::string& item_id) {
  if (item_id == "show") {
    bring_forward(app, "main");
  } else if (item_id == "open-meeting") {
    bring_forward(app, "meeting");
  } else if (item_id == "stop-meeting") {
    app.emit_to("overlay", "meeting-control-stop", nullptr);
  } else if (item_id == "quit") {
    app.exit(0);
  }
}

void on_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event) {
  if (event.kind == platform::TrayIconEvent::Kind::Click && event.button == platform::TrayIconEvent::Button::Left &&
      event.button_up) {
    bring_forward(app, "main");
  }
}

void on_window_event(platform::App& app, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::CloseRequested) return;
  if (event.label == "main" || event.label == "meeting") {
    event.prevent_close = true;
    if (auto window = app.window(event.label)) (void)window->hide();
  } else if (event.label == "overlay") {
    event.prevent_close = true;
  }
}

}  // namespace shell
}  // namespace murla
