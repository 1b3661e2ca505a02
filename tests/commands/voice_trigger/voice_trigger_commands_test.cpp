#include "commands/voice_trigger.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "keyboard/key_monitor.h"
#include "keyboard/trigger_delivery.h"
#include "platform/simulated_key_source.h"
#include "storage/store_test_support.h"
#include "support/command_test_support.h"
#include "support/data_home.h"

namespace murla::commands::voice_trigger {
namespace {

using keyboard::VoiceTriggerManager;
using keyboard::policy::VoiceTriggerKey;
using murla::testing::CommandHarness;
using murla::testing::failed;
using murla::testing::J;
using murla::testing::ok;

// The diagnostic log of this program lives under its own data folder.
const murla::testing::ScopedDataHome kDataHome;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ManagerFromStorageTest, OnlyASupportedKeyWithSetupVersionOneIsArmed) {
  struct Case {
    const char* key;      // stored JSON text, or null for absent
    const char* version;  // stored JSON text, or null for absent
    std::optional<VoiceTriggerKey> armed;
    std::uint32_t reported_version;
  };
  const Case cases[] = {
      {R"("OptionRight")", "1", VoiceTriggerKey::OptionRight, 1},
      {R"(" F13 ")", "1", VoiceTriggerKey::F13, 1},
      {R"("f13")", "1", std::nullopt, 1},
      {"13", "1", std::nullopt, 1},
      {nullptr, "1", std::nullopt, 1},
      {R"("F13")", nullptr, std::nullopt, 0},
      {R"("F13")", "2", std::nullopt, 2},
      {R"("F13")", R"("1")", std::nullopt, 0},
      {R"("F13")", "1.0", std::nullopt, 0},
      {R"("F13")", "-1", std::nullopt, 0},
      {R"("F13")", "4294967296", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key ? c.key : "(none)") + " / " + (c.version ? c.version : "(none)"));
    murla::testing::TempDir tmp;
    auto store = murla::testing::open_or_fail(tmp / "murla.db");
    ASSERT_TRUE(store);
    if (c.key) {
      ASSERT_TRUE(store->set("voiceTriggerKey", J(c.key)));
    }
    if (c.version) {
      ASSERT_TRUE(store->set("voiceTriggerSetupVersion", J(c.version)));
    }
    const auto manager = manager_from_storage(*store);
    EXPECT_EQ(manager->committed_key(), c.armed);
    EXPECT_EQ(manager->configured_key(), c.armed);
    EXPECT_FALSE(manager->monitor_running);
    EXPECT_FALSE(manager->monitor_started);
    const Json status = voice_trigger_status(*manager, *store, {});
    EXPECT_EQ(status["configured"], c.armed.has_value());
    EXPECT_EQ(status["setupVersion"], c.reported_version);
  }
}

TEST(VoiceTriggerStatusTest, InputMonitoringCountsAsGrantedWhileTheMonitorRuns) {
  murla::testing::TempDir tmp;
  auto store = murla::testing::open_or_fail(tmp / "murla.db");
  ASSERT_TRUE(store);
  VoiceTriggerManager manager;
  EXPECT_EQ(compact_json(voice_trigger_status(manager, *store, {true, false})),
            R"({"configured":false,"key":null,"displayLabel":null,"setupVersion":0,"monitorHealthy":false,)"
            R"("accessibilityGranted":true,"inputMonitoringGranted":false})");
  manager.monitor_running = true;
  const Json running = voice_trigger_status(manager, *store, {false, false});
  EXPECT_EQ(running["monitorHealthy"], true);
  EXPECT_EQ(running["inputMonitoringGranted"], true);
  EXPECT_EQ(running["accessibilityGranted"], false);
}

// The trigger-key commands through the command bridge of a headless
// application, with the key monitor on a simulated source and the real
// delivery of test taps to the pages.
class VoiceTriggerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness.store);
    platform::TrayConfig tray;
    tray.id = "main-tray";
    tray.tooltip = tray_tooltip(std::nullopt);
    ASSERT_TRUE(harness.app->create_tray(std::move(tray)));
    platform::App& app = *harness.app;
    monitor = std::make_shared<keyboard::macos::KeyMonitor>(
        harness.app->states().shared<VoiceTriggerManager>(), [this] { return std::make_unique<Forward>(sim); },
        [&app](keyboard::EmissionChannel& channel) { keyboard::run_delivery(channel, keyboard::app_delivery(app)); });
    harness.app->states().manage(monitor);
  }
  void TearDown() override { monitor->shutdown(); }

  struct Forward final : platform::KeyEventSource {
    explicit Forward(std::shared_ptr<platform::SimulatedKeySource> s) : sim(std::move(s)) {}
    Status install() override { return sim->install(); }
    platform::TapWait next(platform::InputEvent& event) override { return sim->next(event); }
    void remove() override {}
    bool pause(std::chrono::milliseconds d) override { return sim->pause(d); }
    void stop() override { sim->stop(); }
    std::shared_ptr<platform::SimulatedKeySource> sim;
  };

  void tap_f13(std::uint64_t at) {
    sim->push(platform::input_event_type::kKeyDown, 105, 0, at);
    sim->push(platform::input_event_type::kKeyUp, 105, 0, at + 100);
  }

  // The "voice-trigger-test" payloads the main window has received, once
  // `count` of them are there (or the wait has given up).
  std::vector<std::string> test_events(std::size_t count) {
    auto window = harness.app->headless_window("main");
    std::vector<std::string> seen;
    harness.app->run_until(
        [&] {
          seen.clear();
          for (const auto& event : window->events()) {
            if (event.event == "voice-trigger-test") seen.push_back(compact_json(event.payload));
          }
          return seen.size() >= count;
        },
        std::chrono::seconds(5));
    return seen;
  }

  std::string tooltip() { return harness.app->headless_tray("main-tray")->tooltip(); }
  VoiceTriggerManager& manager() { return harness.app->states().get<VoiceTriggerManager>(); }

  CommandHarness harness;
  std::shared_ptr<platform::SimulatedKeySource> sim = std::make_shared<platform::SimulatedKeySource>();
  std::shared_ptr<keyboard::macos::KeyMonitor> monitor;
};

TEST_F(VoiceTriggerCommandsTest, AKeyIsTestedTappedTwiceCommittedAndCleared) {
  EXPECT_EQ(harness.invoke("begin_voice_trigger_test", R"({"key":"f13"})"), failed("该按键不能作为 Murla 全局单键"));
  EXPECT_FALSE(manager().configured_key());
  EXPECT_FALSE(manager().monitor_started) << "a refused key starts no monitor";
  EXPECT_EQ(harness.invoke("commit_voice_trigger_key"), failed("当前没有正在测试的按键"));

  EXPECT_EQ(harness.invoke("begin_voice_trigger_test", R"({"key":" F13 "})"),
            ok(J(R"({"key":"F13","keyId":"F13","displayLabel":"F13"})")));
  EXPECT_TRUE(manager().monitor_running);
  tap_f13(1000);
  ASSERT_EQ(test_events(1), std::vector<std::string>{R"({"count":1})"});
  EXPECT_EQ(harness.invoke("commit_voice_trigger_key"), failed("请先完成两次按键测试"));
  tap_f13(1600);
  ASSERT_EQ(test_events(2), (std::vector<std::string>{R"({"count":1})", R"({"count":2})"}));
  // The line is written once the event has been handed on.
  std::string log;
  for (int i = 0; i < 500 && log.find("count=2") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = read_text(kDataHome.data_dir() / "logs" / "murla.log");
  }
  EXPECT_NE(log.find("] [voice-trigger-diag] test delivered count=1 emit_ok=true\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] [voice-trigger-diag] test delivered count=2 emit_ok=true\n"), std::string::npos) << log;

  // Accessibility is whatever the desktop this test runs on answers.
  const Json ax = harness.invoke("get_macos_permissions")["value"]["axTrusted"];
  ASSERT_TRUE(ax.is_boolean());
  EXPECT_EQ(harness.invoke("commit_voice_trigger_key"),
            ok(J(R"({"configured":true,"key":"F13","displayLabel":"F13","setupVersion":1,"monitorHealthy":true,)"
                 R"("accessibilityGranted":)" +
                 ax.dump() + R"(,"inputMonitoringGranted":true})")));
  EXPECT_EQ(harness.store->get("voiceTriggerKey"), "F13");
  EXPECT_EQ(harness.store->get("voiceTriggerSetupVersion"), 1);
  EXPECT_EQ(tooltip(), "Murla - 按 F13 开始或结束语音输入");
  EXPECT_EQ(manager().committed_key(), VoiceTriggerKey::F13);

  EXPECT_EQ(harness.invoke("clear_voice_trigger_key"), ok(nullptr));
  const Json status = harness.invoke("get_voice_trigger_status")["value"];
  EXPECT_EQ(status["configured"], false);
  EXPECT_EQ(status["key"], nullptr);
  EXPECT_EQ(status["monitorHealthy"], true) << "clearing leaves the monitor running";
  EXPECT_EQ(tooltip(), "Murla - 尚未设置语音触发键");
}

TEST_F(VoiceTriggerCommandsTest, ACommitStartsTheMonitorAgainWhenItEndedAfterTheTest) {
  ASSERT_EQ(harness.invoke("begin_voice_trigger_test", R"({"key":"F13"})")["ok"], true);
  tap_f13(1000);
  tap_f13(1600);
  ASSERT_EQ(test_events(2).size(), 2u);
  // The tap is lost and cannot be created again: the monitor thread ends.
  sim->fail_installs(1);
  sim->disable_tap();
  for (int i = 0; i < 500 && manager().monitor_started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(manager().monitor_started);

  const Json committed = harness.invoke("commit_voice_trigger_key");
  EXPECT_EQ(committed["value"]["monitorHealthy"], true) << committed;
  EXPECT_EQ(sim->installs(), 2);
}

TEST_F(VoiceTriggerCommandsTest, AFailedSaveLeavesTheStoreAndTheManagerAsTheyWere) {
  ASSERT_EQ(harness.invoke("begin_voice_trigger_test", R"({"key":"F13"})")["ok"], true);
  tap_f13(1000);
  tap_f13(1600);
  ASSERT_EQ(test_events(2).size(), 2u);

  // A trigger that refuses the key stands in for a failing database.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((harness.tmp / "data" / "murla.db").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TRIGGER refuse_key BEFORE INSERT ON app_settings WHEN NEW.key = 'voiceTriggerKey' "
                         "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);

  EXPECT_EQ(harness.invoke("commit_voice_trigger_key"), failed("refused by the test"));
  EXPECT_EQ(harness.store->get("voiceTriggerKey"), nullptr);
  EXPECT_FALSE(manager().committed_key());
  EXPECT_TRUE(manager().can_commit()) << "the test with its two taps is still there";
  EXPECT_EQ(tooltip(), "Murla - 尚未设置语音触发键");
}

}  // namespace
}  // namespace murla::commands::voice_trigger
