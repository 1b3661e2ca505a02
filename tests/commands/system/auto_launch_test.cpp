// Start at login through the command bridge, and the start-up repair.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/system.h"
#include "support/command_test_support.h"
#include "support/data_home.h"

namespace murla::testing {
namespace {

// The diagnostic log is process-wide, under the data folder.
const ScopedDataHome kDataHome;

std::string diagnostic_log() {
  std::ifstream in(kDataHome.data_dir() / "logs" / "murla.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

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

TEST(AutoLaunchRepairTest, RewritesOnlyAnEnabledEntryOfTheInstalledCopyAndLogsEachRewrite) {
  CommandHarness harness;
  auto self = commands::system::running_executable();
  ASSERT_TRUE(self) << self.error().text;
  const std::string line = "] [autostart-diag] refreshed installed LaunchAgent path crash_recovery=false\n";
  const std::size_t lines_before = count_of(diagnostic_log(), line);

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
  // One line for each of the two rewrites, none for the other cases.
  EXPECT_EQ(count_of(diagnostic_log(), line), lines_before + 2) << diagnostic_log();

  // Without a path, the installed copy is found from the running program: a
  // test program is no installed copy, so an enabled entry stays as it is.
  harness.app->memory_autostart().enabled = true;
  auto repaired = commands::system::repair_auto_launch_if_enabled(*harness.app);
  ASSERT_TRUE(repaired);
  EXPECT_FALSE(*repaired);
}

}  // namespace
}  // namespace murla::testing
