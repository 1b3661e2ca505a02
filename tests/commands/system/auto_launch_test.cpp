// Start at login through the command bridge, and the start-up repair.

#include <gtest/gtest.h>

#include "commands/system.h"
#include "support/command_test_support.h"

namespace murla::testing {
namespace {

TEST(AutoLaunchCommandsTest, TheSwitchReadsWhatTheLastWriteLeft) {
  CommandHarness harness;
  EXPECT_EQ(harness.invoke("get_auto_launch"), ok(false));
  EXPECT_EQ(harness.invoke("set_auto_launch", R"({"enable":true})"), ok(nullptr));
  EXPECT_TRUE(harness.app->memory_autostart().enabled);
  EXPECT_EQ(harness.invoke("get_auto_launch"), ok(true));
  EXPECT_EQ(harness.invoke("set_auto_launch", R"({"enable":false})"), ok(nullptr));
  EXPECT_FALSE(harness.app->memory_autostart().enabled);
  EXPECT_EQ(harness.invoke("get_auto_launch"), ok(false));
}

TEST(AutoLaunchRepairTest, RewritesOnlyAnEnabledEntryOfTheInstalledCopy) {
  CommandHarness harness;
  auto self = commands::system::running_executable();
  ASSERT_TRUE(self) << self.error().text;

  struct Case {
    bool enabled;
    std::filesystem::path installed;
    bool repaired;
  };
  const Case cases[] = {
      {false, *self, false},
      {true, "/media/usb/Murla/murla", false},
      {true, *self, true},
      // Compared after normalising the components.
      {true, self->parent_path() / "." / self->filename(), true},
  };
  for (const auto& c : cases) {
    harness.app->memory_autostart().enabled = c.enabled;
    auto repaired = commands::system::repair_auto_launch_if_enabled(*harness.app, c.installed);
    ASSERT_TRUE(repaired) << repaired.error().text;
    EXPECT_EQ(*repaired, c.repaired) << c.installed;
    EXPECT_EQ(harness.app->memory_autostart().enabled, c.enabled);
  }
  // With no installed path given, the running executable is the installed copy.
  harness.app->memory_autostart().enabled = true;
  auto repaired = commands::system::repair_auto_launch_if_enabled(*harness.app);
  ASSERT_TRUE(repaired);
  EXPECT_TRUE(*repaired);
}

}  // namespace
}  // namespace murla::testing
