#include "platform/installation.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace murla::platform {
namespace {

TEST(InstallationTest, AProgramIsInstalledWhenTheLauncherStandsBesideItsBinFolder) {
  murla::testing::TempDir dir;
  const auto prefix = dir / "prefix";
  std::filesystem::create_directories(prefix / "bin");
  std::filesystem::create_directories(prefix / "share" / "applications");
  std::ofstream(prefix / "share" / "applications" / "com.murla.desktop.desktop") << "[Desktop Entry]\n";
  std::filesystem::create_directories(dir / "build" / "share" / "applications" / "com.murla.desktop.desktop");

  const auto found = installation_of(prefix / "bin" / "murla");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->executable, prefix / "bin" / "murla");
  EXPECT_EQ(found->workspace_server, prefix / "bin" / "murla-workspace-server");
  EXPECT_EQ(found->desktop_entry, prefix / "share" / "applications" / "com.murla.desktop.desktop");
  EXPECT_EQ(installation_of(prefix / "bin" / "." / "murla")->executable, prefix / "bin" / "murla");

  for (const auto& not_installed : {
           dir / "build" / "murla",                 // a build tree: no bin folder
           prefix / "murla",                        // beside bin, not in it
           dir / "other" / "bin" / "murla",         // no launcher in that prefix
           dir / "build" / "bin" / "murla",         // the launcher's place holds a folder
           std::filesystem::path("bin") / "murla",  // not an absolute path
       }) {
    EXPECT_FALSE(installation_of(not_installed)) << not_installed;
  }
}

}  // namespace
}  // namespace murla::platform
