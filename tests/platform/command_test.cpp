#include "platform/command.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "platform/app_config.h"
#include "platform/framework_commands.h"

namespace murla::platform {
namespace {

struct Collected {
  std::vector<Json> envelopes;
  std::vector<std::function<void()>> posted;
  Responder make() {
    return Responder([this](Json e) { envelopes.push_back(std::move(e)); },
                     [this](std::function<void()> task) { posted.push_back(std::move(task)); });
  }
  void run_posted() {
    for (auto& task : posted) task();
    posted.clear();
  }
};

TEST(ResponderTest, AnswersExactlyOnceOnThePostedTask) {
  Collected c;
  {
    Responder responder = c.make();
    Responder copy = responder;  // NOLINT(performance-unnecessary-copy-initialization): the copy is what is tested
    responder.resolve(42);
    copy.reject("too late");
    responder.resolve(43);
    EXPECT_TRUE(copy.answered());
  }
  EXPECT_TRUE(c.envelopes.empty()) << "delivery waits for the main thread";
  c.run_posted();
  ASSERT_EQ(c.envelopes.size(), 1u);
  EXPECT_EQ(c.envelopes[0], (Json{{"ok", true}, {"value", 42}}));
}

TEST(ResponderTest, AnUnansweredRequestIsRejectedWhenItsLastCopyGoes) {
  Collected c;
  { Responder responder = c.make(); }
  c.run_posted();
  ASSERT_EQ(c.envelopes.size(), 1u);
  EXPECT_EQ(c.envelopes[0]["ok"], false);
  EXPECT_EQ(c.envelopes[0]["error"], "command ended without a reply");
}

TEST(ResponderTest, RacingThreadsDeliverOneAnswer) {
  Collected c;
  std::mutex m;
  Responder responder([&](Json e) { c.envelopes.push_back(std::move(e)); },
                      [&](std::function<void()> task) {
                        std::lock_guard lock(m);
                        c.posted.push_back(std::move(task));
                      });
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([responder, i] { responder.resolve(i); });
  for (auto& t : threads) t.join();
  c.run_posted();
  EXPECT_EQ(c.envelopes.size(), 1u);
}

TEST(FrameworkCommandsTest, GrantCoversTheThreeWindowsAndOwnPagesOnly) {
  Capability capability;
  capability.windows = {"main", "meeting", "overlay"};
  capability.permission_sets = {"core:app:default", "core:event:default", "core:window:default", "dialog:default"};
  capability.window_operations = {"core:window:allow-hide", "core:window:allow-minimize",
                                  "core:window:allow-toggle-maximize"};
  struct Case {
    const char* command;
    const char* window;
    bool app_page;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:window|minimize", "main", true, true},
      {"plugin:window|toggle_maximize", "main", true, true},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|is_visible", "overlay", true, true},
      {"plugin:clipboard-manager|write_text", "main", true, false},
      {"plugin:app|version", "meeting", true, true},
      {"plugin:app|version", "fourth", true, false},
      {"plugin:window|hide", "main", false, false},
      {"plugin:dialog|message", "main", true, true},
      {"plugin:window|no_such_thing", "main", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.window);
    EXPECT_EQ(framework_command_allowed(capability, c.command, c.window, c.app_page), c.allowed);
  }
  EXPECT_TRUE(is_framework_command("plugin:window|hide"));
  EXPECT_FALSE(is_framework_command("paste_text"));
}

}  // namespace
}  // namespace murla::platform
