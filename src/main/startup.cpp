#include "main/startup.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/data_dir.h"
#include "base/fatal.h"
#include "base/json.h"
#include "base/logging.h"
#include "commands/audio.h"
#include "commands/backend_origin.h"
#include "commands/input_journal.h"
#include "commands/voice_trigger.h"
#include "context/context_detector.h"
#include "early_capture/early_capture.h"
#include "inject/inject.h"
#include "keyboard/trigger_delivery_state.h"
#include "keyboard/voice_trigger_manager.h"
#include "main/app_config.h"
#include "main/builtin_workspace.h"
#include "main/command_handler.h"
#include "main/command_line.h"
#include "main/enroll.h"
#include "main/handover.h"
#include "main/log_sweep.h"
#include "main/shell.h"
#include "main/store_failure.h"
#include "main/wayland_notice.h"
#include "meeting_audio/meeting_audio.h"
#include "platform/app.h"
#include "platform/builder.h"
#include "platform/gtk/dialogs_gtk.h"
#include "platform/gtk/gtk_app.h"
#include "platform/keyring/keyring.h"
#include "platform/session_trigger.h"
#include "platform/x11/inject_x11.h"
#include "single_instance/single_instance.h"
#include "storage/storage.h"
#include "window/window_state.h"

namespace murla {
namespace {

constexpr std::string_view kTarget = "murla";

// Builds the configuration on a thread of its own with an 8 MiB stack and
// waits for it.
platform::AppConfig build_config_on_own_thread() {
  struct Job {
    platform::AppConfig config;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, std::size_t{8} * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "generate-ctx");
        try {
          static_cast<Job*>(data)->config = build_app_config();
        } catch (const std::exception& error) {
          std::fprintf(stderr, "murla: the generated context failed during creation: %s\n", error.what());
          std::fflush(stderr);
          std::_Exit(101);
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  return std::move(job.config);
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception is a fault; std::terminate keeps its core
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parsed = command_line::parse(args);
  switch (parsed.action) {
    case command_line::Action::Help: std::fputs(command_line::usage().c_str(), stdout); return 0;
    case command_line::Action::Version: std::puts(command_line::version_line().c_str()); return 0;
    case command_line::Action::Invalid:
      std::fprintf(stderr, "murla: %s\nTry 'murla --help'.\n", parsed.error.c_str());
      return 2;
    case command_line::Action::Enroll: log::init_from_environment(); return enroll::run(parsed.member_name);
    case command_line::Action::Toggle:
      if (auto toggled = platform::request_toggle(); !toggled) {
        std::fprintf(stderr, "murla: %s\n", toggled.error().text.c_str());
        return 1;
      }
      return 0;
    case command_line::Action::Run: break;
  }
  return run_application(std::move(args), StartupHooks{});
}

// NOLINTNEXTLINE(readability-function-size): the start-up steps in their order, top to bottom
int run_application(std::vector<std::string> args, const StartupHooks& hooks) {
  // 1. A copy started from a mounted disk image hands over to the installed one.
  const auto executable = handover::current_executable();
  {
    handover::PosixProcessRunner runner;
    if (handover::hand_over_from_disk_image(executable, handover::Paths{}, runner)) return 0;
  }

  // 2-4. Logger, start lines, data folder.
  log::init_from_environment();
  log::info(kTarget, "Murla starting, version={}", kAppVersion);
  // The one reading of the environment for the data folder; everything
  // after this takes it from here or from the shared DataFolder.
  const auto data_dir = application_data_dir();
  log::info(kTarget, "Data directory: {}", murla::quoted(data_dir.string()));

  // 5. One running copy per data folder.
  auto outcome = single_instance::acquire(single_instance::socket_path_for_data_dir(data_dir));
  if (std::holds_alternative<single_instance::AlreadyRunning>(outcome)) {
    log::info(kTarget, "Existing Murla instance activated; secondary launch exiting");
    return 0;
  }
  if (auto* error = std::get_if<Error>(&outcome)) {
    log::error(kTarget, "Failed to establish the Murla single-instance runtime: {}", error->text);
    return 0;
  }
  auto primary = std::move(std::get<single_instance::PrimaryInstance>(outcome));
  // Without a display nothing can run: said before anything is stored.
  if (auto display = platform::gtk::open_display(); !display) {
    log::error(kTarget, "{}", display.error().text);
    return 1;
  }

  // 6. The store.
  auto opened = storage::Storage::open(data_dir / "murla.db");
  if (!opened) {
    // Said in a dialog too: started from the launcher or at login, nobody
    // reads standard error.
    store_failure::tell_user(data_dir, opened.error(), &platform::gtk::message_before_start,
                             std::chrono::system_clock::now());
    fatal("failed to initialize SQLite storage: " + opened.error().text());
  }
  std::shared_ptr<storage::Storage> store = std::move(opened.value());
  // An installed copy with the built-in workspace origin runs its server.
  std::shared_ptr<builtin_workspace::ChildProcess> workspace_server =
      builtin_workspace::start_for_origin(commands::storage::trusted_origin_text(*store),
                                          executable ? platform::installation_of(*executable) : std::nullopt, data_dir);

  // 7. Prepared permanent journal deletions.
  if (auto resumed = commands::input_journal::resume_prepared_deletions(*store, platform::keyring::secret_service());
      !resumed) {
    log::warn(kTarget, "Failed to resume prepared journal deletion: {}", resumed.error().text);
  }

  // 8-9. Trigger key and its delivery slot.
  auto trigger_manager = commands::voice_trigger::manager_from_storage(*store);
  auto delivery = std::make_shared<keyboard::TriggerDeliveryState>();
  auto early_capture = std::make_shared<early_capture::EarlyCapture>();

  // 10-11. Sweeps by age: saved dictation recordings, then the log files.
  commands::audio::sweep_expired_recordings(*store, data_dir);
  log_sweep::sweep_expired_logs(*store, data_dir);

  // 12-13. Window state, context cache, meeting audio.
  auto window_state = std::make_shared<window::WindowState>();
  auto context_detector = std::make_shared<context::ContextDetector>();
  auto text_inserter = std::make_shared<inject::TextInserter>(platform::x11::make_text_insertion(data_dir));
  auto meeting_audio = std::make_shared<meeting_audio::MeetingAudioManager>(data_dir / "meetings" / "audio");
  // The meeting audio files the last run left: staged deletions, partial
  // files of interrupted segments, files of meetings that are gone.
  if (auto recovered = meeting_audio->recover_at_start(*meeting_audio::store_records(*store)); !recovered) {
    log::warn(kTarget, "Failed to recover meeting audio files: {}", recovered.error().text);
  } else if (const auto& r = recovered.value();
             r.restored + r.completed + r.finished + r.recorded + r.removed + r.kept > 0) {
    log::info(kTarget,
              "Meeting audio recovered: {} partial files finished, {} files recorded, {} deletions undone, {} "
              "completed, {} files of no segment removed, {} partial files kept unreadable",
              r.finished, r.recorded, r.restored, r.completed, r.removed, r.kept);
  }

  // 14-17. Register with the framework.
  platform::Builder builder;
  builder.manage(std::make_shared<DataFolder>(DataFolder{data_dir}))
      .manage(store)
      .manage(meeting_audio)
      .manage(trigger_manager)
      .manage(delivery)
      .manage(early_capture)
      .manage(window_state)
      .manage(context_detector)
      .manage(text_inserter)
      .manage(std::make_shared<single_instance::PrimaryInstanceSlot>(std::move(primary)))
      .setup([after_setup = hooks.after_setup, workspace_server, data_dir](platform::App& app) -> Status {
        // Stopped before a restart's new copy starts, which then starts its own.
        if (workspace_server) app.add_exit_hook([workspace_server] { workspace_server->stop(); });
        auto status = shell::setup(app);
        if (status) wayland_notice::show_once(app, data_dir);
        if (status && after_setup) after_setup(app);
        return status;
      })
      .plugin_clipboard()
      .plugin_dialog()
      .plugin_autostart({{"--minimized"}})
      .invoke_handler(&command_handler::handle)
      .on_window_event(&shell::on_window_event);

  // 18-19. Configuration, then the event loop.
  auto config = build_config_on_own_thread();
  return platform::gtk::run(builder, std::move(config), std::move(args));
}

}  // namespace murla
