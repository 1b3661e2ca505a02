// The built-in workspace server's pieces: the process Murla owns, the
// administrator password it keeps, and when start-up starts nothing.

#include "main/builtin_workspace.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace murla::builtin_workspace {
namespace {

using namespace std::chrono_literals;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A shell script as the program to start.
std::filesystem::path script(const testing::TempDir& dir, const std::string& name, const std::string& body) {
  auto path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

bool wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ChildProcessTest, StartsTheProgramWithItsArgumentsAndNothingButTheStandardStreams) {
  testing::TempDir dir;
  const auto out = dir / "seen";
  const auto program = script(dir, "fake-server",
                              "printf '%s\\n' \"$@\" >\"$0.args\"\n"
                              "readlink /proc/$$/fd/0 >\"$0.stdin\"\n"
                              "ls /proc/$$/fd >\"$0.fds\"\n"
                              "echo started >" +
                                  out.string() + "\nexec sleep 60\n");
  // A descriptor of this process that would be inherited (no close-on-exec).
  const int inheritable = ::dup2(STDERR_FILENO, 57);
  ASSERT_EQ(inheritable, 57);
  auto started = ChildProcess::start(program, {"--listen", "127.0.0.1:8765", "two words"});
  ::close(inheritable);
  ASSERT_TRUE(started) << started.error().text;
  auto& child = **started;
  ASSERT_TRUE(wait_for_file(out));
  EXPECT_EQ(read_text(program.string() + ".args"), "--listen\n127.0.0.1:8765\ntwo words\n");
  EXPECT_EQ(read_text(program.string() + ".stdin"), "/dev/null\n");
  const std::string fds = "\n" + read_text(program.string() + ".fds");
  EXPECT_NE(fds.find("\n2\n"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("\n57\n"), std::string::npos) << "an inherited descriptor reached the program: " << fds;
  EXPECT_TRUE(child.running());

  const auto before = std::chrono::steady_clock::now();
  child.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
  EXPECT_FALSE(child.running());
  ASSERT_TRUE(child.wait_status());
  EXPECT_TRUE(WIFSIGNALED(*child.wait_status()));
  EXPECT_EQ(WTERMSIG(*child.wait_status()), SIGTERM);
}

TEST(ChildProcessTest, AProgramThatIgnoresTheTerminationSignalIsKilledAfterTheGrace) {
  testing::TempDir dir;
  const auto ready = dir / "ready";
  const auto program =
      script(dir, "stubborn", "trap '' TERM\necho ready >" + ready.string() + "\nwhile :; do sleep 0.05; done\n");
  auto started = ChildProcess::start(program, {});
  ASSERT_TRUE(started) << started.error().text;
  ASSERT_TRUE(wait_for_file(ready));
  (*started)->stop(300ms);
  ASSERT_TRUE((*started)->wait_status());
  EXPECT_TRUE(WIFSIGNALED(*(*started)->wait_status()));
  EXPECT_EQ(WTERMSIG(*(*started)->wait_status()), SIGKILL);
}

TEST(ChildProcessTest, TheProgramEndsWhenItsOwnerDiesWithoutStoppingIt) {
  testing::TempDir dir;
  const auto pid_file = dir / "pid";
  const auto program = script(dir, "orphan", "echo $$ >" + pid_file.string() + "\nexec sleep 60\n");
  const pid_t owner = ::fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    // The owner starts the program and dies at once, with no destructor run.
    auto started = ChildProcess::start(program, {});
    if (!started) ::_exit(2);
    for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(owner, &status, 0), owner);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(wait_for_file(pid_file));
  const pid_t orphan = std::stoi(read_text(pid_file));
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ::kill(orphan, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  if (!gone) ::kill(orphan, SIGKILL);
  EXPECT_TRUE(gone) << "the program outlived its owner";
}

TEST(AdminPasswordTest, IsMadeOncePrivatelyAndReadAfterwards) {
  testing::TempDir dir;
  const auto workspace = dir / "share" / "com.murla.desktop-workspace";
  EXPECT_FALSE(read_admin_password(workspace));
  auto made = ensure_admin_password(workspace);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(made->size(), 24u);
  EXPECT_EQ(made->find_first_of(" \n:"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(admin_password_file(workspace).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(workspace.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(read_text(admin_password_file(workspace)), *made + "\n");
  EXPECT_EQ(ensure_admin_password(workspace).value(), *made);
  EXPECT_EQ(read_admin_password(workspace).value(), *made);

  // One written by hand (as scripts/run does) is read as it stands.
  std::ofstream(admin_password_file(workspace), std::ios::trunc) << "by-hand\r\n";
  EXPECT_EQ(ensure_admin_password(workspace).value(), "by-hand");
}

TEST(AdminPasswordTest, ALinkInPlaceOfThePasswordIsNotRead) {
  testing::TempDir dir;
  const auto workspace = dir / "workspace";
  std::filesystem::create_directories(workspace);
  std::ofstream(dir / "other") << "someone else's file\n";
  std::filesystem::create_symlink(dir / "other", admin_password_file(workspace));
  EXPECT_FALSE(ensure_admin_password(workspace));
  EXPECT_FALSE(read_admin_password(workspace));
}

TEST(BuiltinWorkspaceTest, TheServerRunsBesideMurlasDataWithTheBuiltInAddress) {
  EXPECT_EQ(data_dir_for("/home/u/.local/share/com.murla.desktop"), "/home/u/.local/share/com.murla.desktop-workspace");
  EXPECT_EQ(server_arguments("/w"),
            (std::vector<std::string>{"--listen", "127.0.0.1:8765", "--data", "/w", "--admin-user", "admin",
                                      "--admin-password-file", "/w/admin-password"}));
}

TEST(BuiltinWorkspaceTest, NothingIsStartedForAnotherOriginOrACopyThatIsNotInstalled) {
  testing::TempDir dir;
  const auto program = script(dir, "murla-workspace-server", "echo started >\"$0.ran\"\n");
  const platform::Installation installed{dir / "murla", program, dir / "entry.desktop"};
  EXPECT_EQ(start_for_origin("https://workspace.example.com", installed, dir / "data"), nullptr);
  EXPECT_EQ(start_for_origin("http://127.0.0.1:8765", std::nullopt, dir / "data"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(program.string() + ".ran"));
  EXPECT_FALSE(std::filesystem::exists(dir / "data-workspace"));
}

}  // namespace
}  // namespace murla::builtin_workspace
