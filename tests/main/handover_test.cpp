/*
 * Checks when a start from a mounted disk image is passed on to the installed app and when
 * start-up stays in this process. The fixture points Paths at shell scripts in a temporary folder,
 * hand_over_from_disk_image runs them through a real PosixProcessRunner, and args_of reads back
 * the arguments each script recorded. SetUp writes only the open script, so a test that needs
 * pgrep must write it before the call.
 */
#include "main/handover.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace murla::handover {
namespace {

using murla::testing::TempDir;

// Fake pgrep and open: shell scripts that append their arguments to a file;
// pgrep exits with the status the test chooses.
class HandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "Applications" / "Murla.app");
    paths.installed_app = dir / "Applications" / "Murla.app";
    paths.volumes = "/Volumes";
    paths.pgrep = dir / "pgrep";
    paths.open = dir / "open";
    write_program(paths.open, 0);
  }

  // Each argument ends up on its own line, so "-n" and "/x" are read back as "-n\n/x\n". The path
  // is placed in single quotes in the script and must not contain one itself.
  void write_program(const std::filesystem::path& path, int status) {
    // The arguments land in a temporary file first, so a reader never sees
    // half of them.
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << path.string()
                        << ".tmp'\nmv '" << path.string() << ".tmp' '" << path.string() << ".args'\nexit " << status
                        << "\n";
    // Without the execute permission the runner could not start the script.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  std::string args_of(const std::filesystem::path& program) {
    // open is started without waiting; give it a moment to write.
    for (int i = 0; i < 1000 && !std::filesystem::exists(program.string() + ".args"); ++i) {
      // At most 1000 waits of 10 ms, about 10 seconds; after that a missing file reads as an empty
      // string.
      usleep(10'000);
    }
    std::ifstream in(program.string() + ".args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempDir dir;
  Paths paths;
  PosixProcessRunner runner;
};

TEST_F(HandoverTest, FromADiskImageWithNoInstalledCopyRunningOpensANewOne) {
  write_program(paths.pgrep, 1);
  EXPECT_TRUE(hand_over_from_disk_image("/Volumes/Murla/Murla.app/Contents/MacOS/murla", paths, runner));
  EXPECT_EQ(args_of(paths.pgrep), std::string("-f\n") + kInstalledProcessPattern + "\n");
  EXPECT_EQ(args_of(paths.open), "-n\n" + paths.installed_app.string() + "\n");
}

TEST_F(HandoverTest, ARunningInstalledCopyIsOpenedWithoutDashN) {
  // pgrep exits with 0 when a process matches and with 1 when none does.
  write_program(paths.pgrep, 0);
  EXPECT_TRUE(hand_over_from_disk_image("/Volumes/Murla/murla", paths, runner));
  EXPECT_EQ(args_of(paths.open), paths.installed_app.string() + "\n");
}

TEST_F(HandoverTest, AMissingPgrepCountsAsNotRunning) {
  EXPECT_TRUE(hand_over_from_disk_image("/Volumes/Murla/murla", paths, runner));
  EXPECT_EQ(args_of(paths.open), "-n\n" + paths.installed_app.string() + "\n");
}

TEST_F(HandoverTest, OtherwiseStartUpGoesOnInThisProcess) {
  write_program(paths.pgrep, 1);
  EXPECT_FALSE(hand_over_from_disk_image(std::nullopt, paths, runner));
  // "/VolumesX" begins with the same letters as "/Volumes" but is a different folder, so a plain
  // text prefix test would wrongly accept it.
  EXPECT_FALSE(hand_over_from_disk_image("/VolumesX/Murla/murla", paths, runner));
  EXPECT_FALSE(hand_over_from_disk_image("/usr/bin/murla", paths, runner));
  Paths not_installed = paths;
  not_installed.installed_app = dir / "missing.app";
  EXPECT_FALSE(hand_over_from_disk_image("/Volumes/Murla/murla", not_installed, runner));
  Paths no_open = paths;
  no_open.open = dir / "no-such-open";
  EXPECT_FALSE(hand_over_from_disk_image("/Volumes/Murla/murla", no_open, runner)) << "open that cannot start";
  EXPECT_FALSE(std::filesystem::exists(paths.open.string() + ".args"));
}

}  // namespace
}  // namespace murla::handover
