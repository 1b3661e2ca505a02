#include "platform/xdg_autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace murla::platform {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::filesystem::path temporary_entry(const std::filesystem::path& folder) {
  return folder / (".Murla.desktop." + std::to_string(::getpid()) + ".tmp");
}

TEST(XdgAutostartTest, EnableWritesAnEntryThatStartsMinimizedWithTheIconAndDisableRemovesIt) {
  murla::testing::TempDir dir;
  XdgAutostart autostart(dir / "autostart", "/opt/Murla $HOME/murla", {"--minimized"});
  EXPECT_EQ(autostart.is_enabled().value(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled().value(), true);
  const std::string text = read_text(autostart.entry_path());
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nExec=\"/opt/Murla \\$HOME/murla\" \"--minimized\"\n"), std::string::npos) << text;
  // Once the program is gone, the session skips the entry.
  EXPECT_NE(text.find("\nTryExec=/opt/Murla $HOME/murla\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nIcon=com.murla.desktop\n"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(temporary_entry(dir / "autostart")));
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled().value(), false);
  EXPECT_TRUE(autostart.disable()) << "disabling twice is fine";
}

TEST(XdgAutostartTest, ARewriteKeepsTheEntrysPermissionBits) {
  murla::testing::TempDir dir;
  XdgAutostart autostart(dir / "autostart", "/usr/bin/murla", {"--minimized"});
  ASSERT_TRUE(autostart.enable());
  struct stat info {};
  ASSERT_EQ(::stat(autostart.entry_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(::chmod(autostart.entry_path().c_str(), 0600), 0);
  ASSERT_TRUE(autostart.enable());
  ASSERT_EQ(::stat(autostart.entry_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(XdgAutostartTest, ALinkInPlaceOfTheEntryIsRefusedAndNotFollowed) {
  murla::testing::TempDir dir;
  std::filesystem::create_directories(dir / "autostart");
  std::ofstream(dir / "elsewhere") << "keep";
  std::filesystem::create_symlink(dir / "elsewhere", dir / "autostart" / "Murla.desktop");
  XdgAutostart autostart(dir / "autostart", "/usr/bin/murla", {});
  EXPECT_EQ(autostart.is_enabled().value(), false);
  auto enabled = autostart.enable();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().text, "拒绝修改符号链接形式的 Murla LaunchAgent");
  EXPECT_EQ(read_text(dir / "elsewhere"), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "autostart" / "Murla.desktop"));
}

TEST(XdgAutostartTest, ALeftoverTemporaryFileFailsOnceLeavesTheEntryAndIsRemoved) {
  murla::testing::TempDir dir;
  XdgAutostart old_entry(dir / "autostart", "/old/murla", {"--minimized"});
  ASSERT_TRUE(old_entry.enable());
  const std::string before = read_text(old_entry.entry_path());
  std::ofstream(temporary_entry(dir / "autostart")) << "left by an earlier run with this process id";

  XdgAutostart autostart(dir / "autostart", "/usr/bin/murla", {"--minimized"});
  auto failed = autostart.enable();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text.rfind("创建临时 LaunchAgent 失败: ", 0), 0u) << failed.error().text;
  EXPECT_NE(failed.error().text.find("File exists"), std::string::npos) << failed.error().text;
  EXPECT_EQ(read_text(autostart.entry_path()), before);
  EXPECT_FALSE(std::filesystem::exists(temporary_entry(dir / "autostart")));
  ASSERT_TRUE(autostart.enable()) << "the next attempt succeeds";
  EXPECT_NE(read_text(autostart.entry_path()).find("Exec=\"/usr/bin/murla\""), std::string::npos);
}

TEST(XdgAutostartTest, FailuresCarryTheLaunchAgentTexts) {
  murla::testing::TempDir dir;
  XdgAutostart nowhere({}, "/usr/bin/murla", {});
  for (const auto& status : {nowhere.enable(), nowhere.disable()}) {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text, "无法定位用户 LaunchAgents 目录");
  }
  ASSERT_FALSE(nowhere.is_enabled());
  EXPECT_EQ(nowhere.is_enabled().error().text, "无法定位用户 LaunchAgents 目录");

  // The entry's folder is a file: its status cannot be read.
  std::ofstream(dir / "not-a-folder") << "";
  XdgAutostart blocked(dir / "not-a-folder", "/usr/bin/murla", {});
  ASSERT_FALSE(blocked.is_enabled());
  EXPECT_EQ(blocked.is_enabled().error().text, "读取 Murla LaunchAgent 失败: Not a directory (os error 20)");
  ASSERT_FALSE(blocked.enable());
  EXPECT_EQ(blocked.enable().error().text, "读取 Murla LaunchAgent 失败: Not a directory (os error 20)");

  // A folder (with something in it) where the entry belongs cannot be replaced.
  std::filesystem::create_directories(dir / "autostart" / "Murla.desktop" / "inside");
  XdgAutostart occupied(dir / "autostart", "/usr/bin/murla", {});
  auto replaced = occupied.enable();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().text.rfind("替换 Murla LaunchAgent 失败: ", 0), 0u) << replaced.error().text;
  EXPECT_FALSE(std::filesystem::exists(temporary_entry(dir / "autostart")));
}

}  // namespace
}  // namespace murla::platform
