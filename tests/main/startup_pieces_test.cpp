/*
 * Exercises the steps of application start-up: finding the data folder, building the
 * configuration, restoring the trigger key, resuming deletions, sweeping old files, and setting up
 * windows and tray. Most shell tests combine shell_builder, which registers the shared states and
 * callbacks, with headless_config, which supplies windows and icon, and run both in a HeadlessApp.
 * start() has to succeed before windows or the tray are looked up. The tests then drive tray
 * items, close requests and commands, and read the results from the windows' recorded state,
 * operations and events.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "base/clock.h"
#include "base/data_dir.h"
#include "commands/audio.h"
#include "commands/input_journal.h"
#include "commands/voice_trigger.h"
#include "context/context_detector.h"
#include "keyboard/voice_trigger_manager.h"
#include "main/app_config.h"
#include "main/command_handler.h"
#include "main/log_sweep.h"
#include "main/shell.h"
#include "platform/headless/headless_app.h"
#include "platform/keyring/memory_keyring.h"
#include "platform/sim/sim_desktop.h"
#include "single_instance/single_instance.h"
#include "storage/storage.h"
#include "support/temp_dir.h"
#include "window/window_state.h"

namespace murla {
namespace {

using murla::testing::TempDir;

// Sets an environment variable for one scope, or removes it when the value is null, and restores
// the earlier state at the end. A variable that did not exist before is removed again rather than
// left empty. The environment belongs to the whole process, so no other thread should be using it
// meanwhile.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataDirTest, XdgDataHomeThenTheHomeFolder) {
  {
    ScopedEnv data("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(application_data_dir(), "/srv/data/com.murla.desktop");
  }
  {
    // The XDG rules accept absolute paths only, so a relative value counts as not set and the home
    // folder decides.
    ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv home("HOME", "/home/ada");
    EXPECT_EQ(application_data_dir(), "/home/ada/.local/share/com.murla.desktop");
  }
  {
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", "/home/ada");
    EXPECT_EQ(application_data_dir(), "/home/ada/.local/share/com.murla.desktop");
  }
}

TEST(AppConfigTest, TheMainWindowAndPolicyAreFixed) {
  const auto config = base_app_config();
  // The length is fixed separately from the comparison below, which reads the same constant on
  // both sides and could not notice an edit to the policy. A deliberate edit must update this
  // number.
  EXPECT_EQ(kContentSecurityPolicy.size(), 236u);
  EXPECT_EQ(config.security.content_security_policy, kContentSecurityPolicy);
  EXPECT_EQ(config.identity.version, "0.0.77");
  EXPECT_EQ(config.identity.identifier, "com.murla.desktop");
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Murla");
  EXPECT_EQ(main.inner_size, (platform::WindowSize{1120, 768}));
  EXPECT_EQ(main.min_inner_size, (platform::WindowSize{800, 600}));
  EXPECT_TRUE(main.centered);
  // The window starts hidden and shell::setup shows it, which lets a --minimized start keep it
  // hidden throughout.
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.transparent);
  EXPECT_TRUE(main.hidden_title);
  EXPECT_FALSE(main.background_throttling);
  // The capability covers "meeting" and "overlay" too, although only "main" is among the
  // configured windows.
  EXPECT_EQ(config.capability.windows, (std::vector<std::string>{"main", "meeting", "overlay"}));
  EXPECT_EQ(config.capability.window_operations.size(), 11u);
}

TEST(VoiceTriggerStartupTest, OnlyASupportedKeyWithSetupVersionOneArms) {
  struct Case {
    const char* key;      // stored JSON text, nullptr: absent
    const char* version;  // stored JSON text, nullptr: absent
    std::optional<keyboard::policy::VoiceTriggerKey> armed;
  };
  using keyboard::policy::VoiceTriggerKey;
  // Spaces around the key name are trimmed, but case counts, so " ControlRight " arms and "f13"
  // does not. The version must be the integer 1: 1.0 is refused although it is numerically equal,
  // and a missing version refuses even a supported key.
  const Case cases[] = {
      {"\"F13\"", "1", VoiceTriggerKey::F13}, {"\" ControlRight \"", "1", VoiceTriggerKey::ControlRight},
      {"\"F13\"", "1.0", std::nullopt},       {"\"F13\"", "2", std::nullopt},
      {"\"F13\"", nullptr, std::nullopt},     {"\"f13\"", "1", std::nullopt},
      {"\"CapsLock\"", "1", std::nullopt},    {"13", "1", std::nullopt},
      {nullptr, "1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key ? c.key : "-") + " / " + (c.version ? c.version : "-"));
    // A new folder for each case, so no key or version from an earlier row is still stored.
    TempDir dir;
    auto store = storage::Storage::open(dir / "murla.db");
    ASSERT_TRUE(store);
    // The generic write refuses these keys only at the command layer; the
    // store itself takes them, which is how an older build left them.
    if (c.key) {
      ASSERT_TRUE((*store)->set("voiceTriggerKey", *parse_json(c.key)));
    }
    if (c.version) {
      ASSERT_TRUE((*store)->set("voiceTriggerSetupVersion", *parse_json(c.version)));
    }
    auto manager = commands::voice_trigger::manager_from_storage(**store);
    EXPECT_EQ(manager->committed_key(), c.armed);
  }
}

TEST(ResumeDeletionsTest, NothingPreparedMeansNothingToDo) {
  TempDir dir;
  auto store = storage::Storage::open(dir / "murla.db");
  ASSERT_TRUE(store);
  platform::keyring::MemoryKeyring keyring;
  EXPECT_TRUE(commands::input_journal::resume_prepared_deletions(**store, keyring));
  // With nothing prepared, start-up must not remove anything from the keyring.
  EXPECT_EQ(keyring.calls(platform::keyring::MemoryKeyring::Operation::Remove), 0);
}

TEST(StartupSweepTest, FoldersReplacedByLinksAreNotSwept) {
  // The logs and recordings folders of the data folder replaced by links to
  // the user's own folders, which hold files older than any retention.
  for (const char* folder : {"logs", "audio"}) {
    SCOPED_TRACE(folder);
    TempDir dir;
    const auto data = dir / "data";
    auto store = storage::Storage::open(data / "murla.db");
    ASSERT_TRUE(store);
    const auto elsewhere = dir / "Documents";
    std::filesystem::create_directories(elsewhere);
    const auto file = elsewhere / "old-notes.txt";
    std::ofstream(file) << "the user's own file\n";
    // No retention is stored, so the defaults apply; 60 days is well past the 30-day default for
    // logs. Without the link, the file's age would be reason enough to delete it.
    const auto sixty_days_ago = static_cast<time_t>(now_seconds() - std::int64_t{60} * 86'400);
    const timeval old[2] = {{sixty_days_ago, 0}, {sixty_days_ago, 0}};
    ASSERT_EQ(::utimes(file.c_str(), old), 0);
    // The link can be made only because opening the store has already created the data folder.
    std::filesystem::create_directory_symlink(elsewhere, data / folder);

    // Both sweeps run for both folders, and neither may follow the link or remove it.
    commands::audio::sweep_expired_recordings(**store, data);
    log_sweep::sweep_expired_logs(**store, data);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::is_symlink(data / folder));
  }
}

// EXPECT_EXIT runs the block in a child process, so the exit does not end the test run, and
// matches the message against its error output. States are registered by type, so the second
// manage call fails even though it passes the very same object.
TEST(StartupDeathTest, RegisteringTheStoreTwiceStopsWithItsTypeName) {
  TempDir dir;
  EXPECT_EXIT(
      {
        auto store = storage::Storage::open(dir / "murla.db");
        std::shared_ptr<storage::Storage> shared = std::move(store.value());
        platform::Builder builder;
        builder.manage(shared).manage(shared);
      },
      ::testing::ExitedWithCode(101), "state for type 'murla::storage::Storage' is already being managed");
}

// Extends the real configuration with hidden overlay and meeting windows, so the tests can look
// them up by label.
platform::AppConfig headless_config() {
  auto config = base_app_config();
  // Static, so the icon is decoded once for all tests that use this function. If decoding fails
  // the icon stays as it was in the base configuration.
  static auto icons = decode_app_icon();
  if (icons) config.default_window_icon = *icons;
  for (const char* label : {"overlay", "meeting"}) {
    platform::WindowConfig window;
    window.label = label;
    window.visible = false;
    config.windows.push_back(window);
  }
  return config;
}

// The context detector on an empty simulated desktop: setup starts its
// observer, which must not reach for a real X server.
std::shared_ptr<context::ContextDetector> simulated_detector() {
  return std::make_shared<context::ContextDetector>(std::make_shared<platform::sim::SimDesktop>());
}

// Registers the states and callbacks the shell tests share. Without a committed key the tray
// reports that none is set. A caller cannot add a VoiceTriggerManager of its own, because
// registering a type twice ends the process; VoiceTriggerCommandsTest therefore assembles its own
// builder.
platform::Builder shell_builder(std::optional<keyboard::policy::VoiceTriggerKey> committed = std::nullopt) {
  platform::Builder builder;
  builder.manage(std::make_shared<single_instance::PrimaryInstanceSlot>(std::nullopt))
      .manage(std::make_shared<keyboard::VoiceTriggerManager>(committed))
      .manage(simulated_detector())
      .manage(std::make_shared<window::WindowState>())
      .setup(&shell::setup)
      .on_window_event(&shell::on_window_event);
  return builder;
}

using platform::TrayIconEvent;

TEST(ShellTest, SetupShowsTheMainWindowAndBuildsTheTray) {
  platform::headless::HeadlessApp app(shell_builder(), headless_config());
  ASSERT_TRUE(app.start());
  auto main = app.headless_window("main");
  EXPECT_TRUE(main->visible());
  EXPECT_TRUE(main->focused());
  auto tray = app.headless_tray(shell::kTrayId);
  // ASSERT, not EXPECT, because the lines below dereference the tray.
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->tooltip(), "Murla - 尚未设置语音触发键");
  ASSERT_EQ(tray->menu().size(), 3u);
  EXPECT_EQ(tray->menu()[0].id, "show");
  EXPECT_EQ(tray->menu()[0].text, "显示主窗口");
  EXPECT_TRUE(tray->menu()[1].is_separator());
  EXPECT_EQ(tray->menu()[2].id, "quit");
  EXPECT_EQ(tray->menu()[2].text, "退出 Murla");
  // The icon decoded with the configuration, at the tray's size: the setup
  // step decodes nothing itself.
  EXPECT_EQ(tray->config().icon.width, kTrayIconSize);
  EXPECT_EQ(tray->config().icon.height, kTrayIconSize);
  // Four bytes for each pixel, with no padding between rows.
  EXPECT_EQ(tray->config().icon.pixels.size(), std::size_t{kTrayIconSize} * kTrayIconSize * 4);
  EXPECT_NE(std::find(main->operations().begin(), main->operations().end(), "set_icon"), main->operations().end());
  EXPECT_TRUE(app.states().get<context::ContextDetector>().observer_started());
}

// Clearing the icon imitates a failed decode. Setup treats a tray without an icon as fatal, so
// start() does not return and the process ends with code 101.
TEST(ShellDeathTest, ATrayWithoutADecodedIconStopsTheProcess) {
  EXPECT_EXIT(
      {
        auto config = headless_config();
        config.default_window_icon = {};
        platform::headless::HeadlessApp app(shell_builder(), std::move(config));
        (void)app.start();
      },
      ::testing::ExitedWithCode(101), "failed to load tray icon");
}

TEST(ShellTest, TheTooltipNamesTheCommittedKey) {
  platform::headless::HeadlessApp app(shell_builder(keyboard::policy::VoiceTriggerKey::F13), headless_config());
  ASSERT_TRUE(app.start());
  EXPECT_EQ(app.headless_tray(shell::kTrayId)->tooltip(), "Murla - 按 F13 开始或结束语音输入");
}

TEST(ShellTest, MinimizedStartStaysHiddenUntilTheTrayShowsIt) {
  struct Case {
    std::vector<std::string> args;
    bool minimized;
  };
  // The flag is found at any position but must match exactly, so "--minimized=1" and "-minimized"
  // still show the window.
  const Case cases[] = {{{"--minimized"}, true},
                        {{"--other", "--minimized"}, true},
                        {{"--minimized=1"}, false},
                        {{"-minimized"}, false},
                        {{}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args.back());
    platform::headless::HeadlessApp app(shell_builder(), headless_config(), c.args);
    ASSERT_TRUE(app.start());
    EXPECT_EQ(app.headless_window("main")->visible(), !c.minimized);
    ASSERT_NE(app.headless_tray(shell::kTrayId), nullptr);
  }
  platform::headless::HeadlessApp app(shell_builder(), headless_config(), {"--minimized"});
  ASSERT_TRUE(app.start());
  // Minimized as well as hidden, so that showing it alone would not be enough to bring it back.
  ASSERT_TRUE(app.headless_window("main")->minimize());
  app.choose_tray_item(shell::kTrayId, "show");
  auto main = app.headless_window("main");
  EXPECT_TRUE(main->visible());
  EXPECT_TRUE(main->focused());
  const auto& ops = main->operations();
  ASSERT_GE(ops.size(), 3u);
  // Only the last three operations are compared, because setup has recorded others before them.
  // The size check above keeps end() - 3 inside the list.
  EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
            (std::vector<std::string>{"show", "unminimize", "set_focus"}));
}

// The overlay's page waits for the main window's first paint while the main
// window is shown; a start that shows none loads it at once, and a trigger
// that reveals the overlay before the paint loads it then.
TEST(ShellTest, TheOverlayPageLoadsAfterTheMainWindowsFirstPaint) {
  enum class Then { Nothing, Painted, TimedOut, Revealed };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool loaded_at_setup;
    Then then;
  };
  // The last row starts with no visible main window, so there is no paint to wait for and the page
  // must be loaded by the end of setup. The other rows start unloaded and differ only in what
  // happens next.
  const Case cases[] = {
      {"shown, nothing painted yet", {}, false, Then::Nothing},
      {"shown, the main page paints", {}, false, Then::Painted},
      {"shown, the paint's time limit passes", {}, false, Then::TimedOut},
      {"shown, a trigger reveals the overlay first", {}, false, Then::Revealed},
      {"--minimized", {"--minimized"}, true, Then::Nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The configuration builds the main window only: setup prepares the overlay.
    auto config = headless_config();
    // headless_config adds an overlay, which is taken out here so that the one found below must
    // come from setup.
    std::erase_if(config.windows, [](const platform::WindowConfig& w) { return w.label == "overlay"; });
    platform::headless::HeadlessApp app(shell_builder(), std::move(config), c.args);
    ASSERT_TRUE(app.start());
    auto overlay = app.headless_window("overlay");
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->visible());
    EXPECT_EQ(overlay->page_loaded(), c.loaded_at_setup);
    auto main = app.headless_window("main");
    // A shown main window has a paint request pending with the overlay's time limit; a minimized
    // start must not ask for one.
    EXPECT_EQ(main->first_paint_limit(), c.loaded_at_setup ? std::nullopt : std::optional(shell::kOverlayPageWait));
    switch (c.then) {
      case Then::Nothing: break;
      case Then::Painted: ASSERT_TRUE(main->answer_first_paint(true)); break;
      // The time limit counts the same as a paint, so a main page that never paints cannot keep
      // the overlay unloaded.
      case Then::TimedOut: ASSERT_TRUE(main->answer_first_paint(false)); break;
      case Then::Revealed: ASSERT_TRUE(app.states().get<window::WindowState>().reveal_prewarmed_overlay(app)); break;
    }
    // The page is loaded if setup did it or if any of the three later events took place. For the
    // first row both are false, so it must still be waiting.
    EXPECT_EQ(overlay->page_loaded(), c.loaded_at_setup || c.then != Then::Nothing);
    if (c.then == Then::Revealed) {
      // The paint that follows starts nothing twice.
      ASSERT_TRUE(main->answer_first_paint(true));
      // Zero rather than one: the reveal loads the page without recording "load_page", so an entry
      // here would come from the late paint loading it again.
      EXPECT_EQ(std::count(overlay->operations().begin(), overlay->operations().end(), "load_page"), 0);
    }
  }
}

TEST(ShellTest, TrayItemsAndIconClicks) {
  platform::headless::HeadlessApp app(shell_builder(), headless_config(), {"--minimized"});
  ASSERT_TRUE(app.start());
  // Only a left click whose button went up shows the main window.
  const TrayIconEvent ignored[] = {
      {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right, true},
      {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, false},
      {TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Button::Left, true},
      {TrayIconEvent::Kind::Enter, TrayIconEvent::Button::Left, true},
  };
  // Started minimized, so a window that becomes visible here could only have been shown by one of
  // these events.
  for (const auto& e : ignored) app.tray_icon_event(shell::kTrayId, e);
  EXPECT_FALSE(app.headless_window("main")->visible());
  app.tray_icon_event(shell::kTrayId, {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, true});
  EXPECT_TRUE(app.headless_window("main")->visible());

  // The menu built at setup holds neither this item nor "stop-meeting", yet the handler acts on
  // the id it is given.
  app.choose_tray_item(shell::kTrayId, "open-meeting");
  EXPECT_TRUE(app.headless_window("meeting")->visible());
  app.choose_tray_item(shell::kTrayId, "stop-meeting");
  // Lets queued work finish before the recorded events are read.
  app.run_pending();
  // The stop request goes to the overlay alone, with a null payload; the main and meeting windows
  // must receive nothing.
  ASSERT_EQ(app.headless_window("overlay")->events().size(), 1u);
  EXPECT_EQ(app.headless_window("overlay")->events()[0].event, "meeting-control-stop");
  EXPECT_TRUE(app.headless_window("overlay")->events()[0].payload.is_null());
  EXPECT_TRUE(app.headless_window("main")->events().empty());
  EXPECT_TRUE(app.headless_window("meeting")->events().empty());

  app.choose_tray_item(shell::kTrayId, "no-such-item");
  // The exit code is empty until an exit is requested, so an unknown item must leave it empty, and
  // quitting then sets it to 0, which is a different state.
  EXPECT_FALSE(app.exit_code());
  app.choose_tray_item(shell::kTrayId, "quit");
  EXPECT_EQ(app.exit_code(), 0);
}

TEST(ShellTest, ClosingHidesMainAndMeetingAndTheOverlayRefuses) {
  auto config = headless_config();
  // A window with a label the shell does not handle serves as the contrast: closing it really
  // destroys it.
  platform::WindowConfig other;
  other.label = "other";
  config.windows.push_back(other);
  platform::headless::HeadlessApp app(shell_builder(), std::move(config));
  ASSERT_TRUE(app.start());
  for (const char* label : {"main", "meeting"}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(app.headless_window(label)->show());
    app.request_close(label);
    // The window must still exist after the request; being hidden is what sets it apart from a
    // closed one, for which the lookup gives null.
    ASSERT_NE(app.headless_window(label), nullptr);
    EXPECT_FALSE(app.headless_window(label)->visible());
  }
  ASSERT_TRUE(app.headless_window("overlay")->show());
  app.request_close("overlay");
  ASSERT_NE(app.headless_window("overlay"), nullptr);
  // Unlike the main and meeting windows, the overlay is neither closed nor hidden by the request.
  EXPECT_TRUE(app.headless_window("overlay")->visible());
  app.request_close("other");
  EXPECT_EQ(app.headless_window("other"), nullptr);
}

}  // namespace
}  // namespace murla

namespace murla {
namespace {

// The trigger-key commands that need no key monitor, through the real
// command handler.
TEST(VoiceTriggerCommandsTest, OptionsCancelAndClear) {
  TempDir dir;
  auto opened = storage::Storage::open(dir / "murla.db");
  ASSERT_TRUE(opened);
  std::shared_ptr<storage::Storage> store = std::move(opened.value());
  // Has to come before manager_from_storage, which reads the key and its setup version from the
  // store; version 1 is the one that arms it.
  ASSERT_TRUE(store->commit_voice_trigger_key("F13", 1));
  auto manager = commands::voice_trigger::manager_from_storage(*store);
  platform::Builder with_key;
  // The manager and store registered here are the same objects the test keeps, so the effects of
  // each command can be read from them directly.
  with_key.manage(std::make_shared<single_instance::PrimaryInstanceSlot>(std::nullopt))
      .manage(manager)
      .manage(store)
      .manage(simulated_detector())
      .manage(std::make_shared<window::WindowState>())
      .setup(&shell::setup)
      .invoke_handler(&command_handler::handle);
  platform::headless::HeadlessApp app(std::move(with_key), headless_config());
  ASSERT_TRUE(app.start());
  EXPECT_EQ(app.headless_tray(shell::kTrayId)->tooltip(), "Murla - 按 F13 开始或结束语音输入");

  const Json options = app.invoke("main", "get_voice_trigger_options")["value"];
  ASSERT_EQ(options.size(), 10u);
  EXPECT_EQ(compact_json(options[0]), R"({"key":"OptionLeft","keyId":"OptionLeft","displayLabel":"左 ⌥ Option"})");
  EXPECT_EQ(options[9]["key"], "F19");

  // Starts a trial of F14 while F13 stays committed. Cancelling must bring the configured key back
  // to F13 rather than leave it on the tried key or empty.
  manager->begin_test(keyboard::policy::VoiceTriggerKey::F14);
  EXPECT_TRUE(app.invoke("main", "cancel_voice_trigger_test")["value"].is_null());
  EXPECT_EQ(manager->configured_key(), keyboard::policy::VoiceTriggerKey::F13);

  // Clearing has to reach three places: the manager's committed key, both stored entries and the
  // tray's tooltip. If the stored entries stayed, the next start would arm F13 again.
  EXPECT_EQ(app.invoke("main", "clear_voice_trigger_key")["ok"], true);
  EXPECT_FALSE(manager->committed_key());
  EXPECT_TRUE(store->get("voiceTriggerKey").is_null());
  EXPECT_TRUE(store->get("voiceTriggerSetupVersion").is_null());
  EXPECT_EQ(app.headless_tray(shell::kTrayId)->tooltip(), "Murla - 尚未设置语音触发键");
}

}  // namespace
}  // namespace murla
