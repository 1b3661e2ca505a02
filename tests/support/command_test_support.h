#pragma once
// A headless application with the real command handler, a real store on a
// temporary folder and every shared state registered, as start-up does.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/data_dir.h"
#include "base/json.h"
#include "context/context_detector.h"
#include "inject/inject.h"
#include "keyboard/trigger_delivery_state.h"
#include "keyboard/voice_trigger_manager.h"
#include "main/command_handler.h"
#include "meeting_audio/meeting_audio.h"
#include "platform/builder.h"
#include "platform/headless/headless_app.h"
#include "platform/sim/sim_desktop.h"
#include "storage/storage.h"
#include "support/temp_dir.h"
#include "window/window_state.h"

namespace murla::testing {

inline platform::AppConfig main_window_config() {
  platform::AppConfig config;
  config.identity.version = "0.0.77";
  platform::WindowConfig main;
  main.label = "main";
  main.visible = false;
  config.windows.push_back(main);
  return config;
}

inline Json J(std::string_view text) { return Json::parse(text); }

struct CommandHarness {
  enum class States { All, None };

  explicit CommandHarness(States states = States::All) {
    platform::Builder builder;
    if (states == States::All) {
      auto opened = storage::Storage::open(tmp / "data" / "murla.db");
      if (!opened) {
        ADD_FAILURE() << "cannot open the store: " << opened.error().text();
      } else {
        store = std::move(opened.value());
        builder.manage(store);
      }
      builder.manage(std::make_shared<DataFolder>(DataFolder{tmp / "data"}));
      builder.manage(std::make_shared<meeting_audio::MeetingAudioManager>(tmp / "meetings" / "audio"))
          .manage(std::make_shared<keyboard::VoiceTriggerManager>())
          .manage(std::make_shared<keyboard::TriggerDeliveryState>())
          .manage(std::make_shared<window::WindowState>())
          .manage(std::make_shared<context::ContextDetector>())
          .manage(std::make_shared<inject::TextInserter>(sim));
    }
    builder.invoke_handler(&command_handler::handle);
    app = std::make_unique<platform::headless::HeadlessApp>(std::move(builder), main_window_config());
    EXPECT_TRUE(app->start());
  }
  // Exiting runs the exit hooks, which join the bridge's workers while the
  // application still exists. After quit or restart this does nothing more.
  ~CommandHarness() { app->exit(0); }

  // The envelope of one call from the main window's page, with the
  // arguments as JSON text (numbers typed as a page's would be) or as a value.
  Json invoke(const std::string& command, std::string_view args_text = "{}") {
    return invoke_with(command, J(args_text));
  }
  Json invoke_with(const std::string& command, const Json& args) { return app->invoke("main", command, args); }

  TempDir tmp;
  // The desktop that text insertion works on.
  std::shared_ptr<platform::sim::SimDesktop> sim = std::make_shared<platform::sim::SimDesktop>();
  std::shared_ptr<storage::Storage> store;
  std::unique_ptr<platform::headless::HeadlessApp> app;
};

inline Json ok(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }
inline Json failed(std::string text) { return Json{{"ok", false}, {"error", std::move(text)}}; }

}  // namespace murla::testing
