#include "platform/headless/headless_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace murla::platform::headless {
namespace {

AppConfig config_with_main_window() {
  AppConfig config;
  config.identity.version = "0.0.77";
  WindowConfig main;
  main.label = "main";
  main.visible = false;
  config.windows.push_back(main);
  config.capability.windows = {"main"};
  config.capability.permission_sets = {"core:app:default", "core:event:default", "core:window:default"};
  config.capability.window_operations = {"core:window:allow-hide"};
  return config;
}

TEST(HeadlessAppTest, PostingRunsInlineOnTheMainThreadAndQueuesFromOthers) {
  HeadlessApp app(Builder{}, config_with_main_window());
  ASSERT_TRUE(app.start());
  bool inline_ran = false;
  ASSERT_TRUE(app.post_main_thread_task([&] { inline_ran = true; }));
  EXPECT_TRUE(inline_ran);

  std::atomic<bool> ran_on_main{false};
  std::thread worker([&] { ASSERT_TRUE(app.post_main_thread_task([&] { ran_on_main = app.on_main_thread(); })); });
  worker.join();
  EXPECT_FALSE(ran_on_main.load());
  EXPECT_TRUE(app.run_until([&] { return ran_on_main.load(); }, std::chrono::seconds(5)));

  app.exit(0);
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_FALSE(app.post_main_thread_task([] {}));
}

TEST(HeadlessAppTest, CommandsGetTheirOwnRepliesInAnyOrder) {
  // Each request is answered by a worker thread after the delay it asks for.
  Builder builder;
  builder.invoke_handler([](App&, const CommandRequest& request, const Responder& responder) {
    const int delay = request.args.value("delayMs", 0);
    std::thread([responder, delay, name = request.command] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      responder.resolve(name);
    }).detach();
  });
  HeadlessApp app(std::move(builder), config_with_main_window());
  ASSERT_TRUE(app.start());

  // The slow request is sent first and is still outstanding when the fast
  // one has been answered.
  auto slow = app.invoke_async("main", "slow", Json{{"delayMs", 300}});
  auto fast = app.invoke_async("main", "fast", Json{{"delayMs", 10}});
  ASSERT_TRUE(app.run_until([&] { return fast->has_value(); }, std::chrono::seconds(5)));
  EXPECT_EQ(**fast, (Json{{"ok", true}, {"value", "fast"}}));
  EXPECT_FALSE(slow->has_value());
  ASSERT_TRUE(app.run_until([&] { return slow->has_value(); }, std::chrono::seconds(5)));
  EXPECT_EQ(**slow, (Json{{"ok", true}, {"value", "slow"}}));
}

TEST(HeadlessAppTest, FrameworkCommandsFollowTheGrant) {
  HeadlessApp app(Builder{}, config_with_main_window());
  ASSERT_TRUE(app.start());
  EXPECT_EQ(app.invoke("main", "plugin:app|version"), (Json{{"ok", true}, {"value", "0.0.77"}}));
  EXPECT_EQ(app.invoke("main", "plugin:window|set_title", Json{{"value", "x"}})["error"],
            "plugin:window|set_title not allowed");
  EXPECT_EQ(app.invoke("main", "plugin:window|hide")["ok"], true);
  EXPECT_EQ(app.headless_window("main")->operations().back(), "hide");
  EXPECT_EQ(app.invoke("main", "plugin:nope|x")["error"], "Command plugin:nope|x not found");
  EXPECT_EQ(app.invoke("main", "store_get")["error"], "Command store_get not found");
  EXPECT_EQ(app.invoke("main", "plugin:app|version", Json::object(), /*app_page=*/false)["error"],
            "plugin:app|version not allowed");
}

TEST(HeadlessAppTest, DialogCommandsAnswerWhatTheUserChose) {
  auto config = config_with_main_window();
  config.capability.permission_sets.push_back("dialog:default");
  HeadlessApp app(Builder{}, std::move(config));
  ASSERT_TRUE(app.start());
  auto& dialogs = app.scripted_dialogs();
  dialogs.message_answers.push_back("删除");
  dialogs.save_answers.push_back("/home/ada/murla-export.json");
  EXPECT_EQ(app.invoke("main", "plugin:dialog|message",
                       Json{{"message", "确定删除？"},
                            {"title", "Murla"},
                            {"kind", "warning"},
                            {"buttons", {{"yes", "删除"}, {"no", "保留"}, {"cancel", "取消"}}}})["value"],
            "删除");
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].kind, "warning");
  EXPECT_EQ(dialogs.messages[0].no_label, "保留");
  EXPECT_EQ(app.invoke("main", "plugin:dialog|save",
                       Json{{"options",
                             {{"defaultPath", "murla-export.json"},
                              {"filters", Json::array({{{"name", "JSON"}, {"extensions", {"json"}}}})}}}})["value"],
            "/home/ada/murla-export.json");
  ASSERT_EQ(dialogs.saves.size(), 1u);
  EXPECT_EQ(dialogs.saves[0].filters.at(0).extensions, std::vector<std::string>{"json"});
  // The user dismisses the next save dialog.
  EXPECT_TRUE(app.invoke("main", "plugin:dialog|save", Json::object())["value"].is_null());
}

TEST(HeadlessAppTest, EventsReachEveryWindowOrOne) {
  auto config = config_with_main_window();
  WindowConfig overlay;
  overlay.label = "overlay";
  config.windows.push_back(overlay);
  HeadlessApp app(Builder{}, std::move(config));
  ASSERT_TRUE(app.start());
  app.emit("history-updated", nullptr);
  app.emit_to("overlay", "ptt-toggle", Json{{"source", "key"}});
  EXPECT_EQ(app.headless_window("main")->events().size(), 1u);
  ASSERT_EQ(app.headless_window("overlay")->events().size(), 2u);
  EXPECT_EQ(app.headless_window("overlay")->events()[1].event, "ptt-toggle");
}

TEST(HeadlessAppTest, TheWindowEventHandlerMayKeepAWindowOpen) {
  Builder builder;
  builder.on_window_event([](App& app, WindowEvent& event) {
    if (event.kind == WindowEventKind::CloseRequested && event.label == "main") {
      event.prevent_close = true;
      (void)app.window("main")->hide();
    }
  });
  auto config = config_with_main_window();
  WindowConfig other;
  other.label = "other";
  config.windows.push_back(other);
  HeadlessApp app(std::move(builder), std::move(config));
  ASSERT_TRUE(app.start());
  app.request_close("main");
  ASSERT_NE(app.headless_window("main"), nullptr);
  EXPECT_FALSE(app.headless_window("main")->visible());
  app.request_close("other");
  EXPECT_EQ(app.headless_window("other"), nullptr);
}

}  // namespace
}  // namespace murla::platform::headless
