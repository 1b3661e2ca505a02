#include "platform/xdg_autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace murla::platform {
namespace {

TEST(XdgAutostartTest, EnableWritesAnEntryThatStartsMinimizedAndDisableRemovesIt) {
  murla::testing::TempDir dir;
  XdgAutostart autostart(dir / "autostart", "/opt/Murla $HOME/murla", {"--minimized"});
  EXPECT_EQ(autostart.is_enabled().value(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled().value(), true);
  std::ifstream in(autostart.entry_path());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Exec=\"/opt/Murla \\$HOME/murla\" \"--minimized\"\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("Type=Application\n"), std::string::npos);
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled().value(), false);
  EXPECT_TRUE(autostart.disable()) << "disabling twice is fine";
}

TEST(XdgAutostartTest, ALinkInPlaceOfTheEntryIsNotFollowed) {
  murla::testing::TempDir dir;
  std::filesystem::create_directories(dir / "autostart");
  std::ofstream(dir / "elsewhere") << "keep";
  std::filesystem::create_symlink(dir / "elsewhere", dir / "autostart" / "Murla.desktop");
  XdgAutostart autostart(dir / "autostart", "/usr/bin/murla", {});
  EXPECT_EQ(autostart.is_enabled().value(), false);
  ASSERT_TRUE(autostart.enable());  // replaces the link, leaves its target alone
  std::ifstream in(dir / "elsewhere");
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
  EXPECT_EQ(autostart.is_enabled().value(), true);
}

}  // namespace
}  // namespace murla::platform
