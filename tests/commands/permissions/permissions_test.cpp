// The permission checks and commands on a simulated desktop, and opening the
// desktop's settings through a recording launcher and the real one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "commands/permissions.h"
#include "platform/sim/sim_desktop.h"
#include "support/temp_dir.h"

namespace murla::commands::permissions {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Exercises permission code at three levels. Checks and requests run against a simulated desktop
// whose answers the test sets. Opening a settings panel runs against a launcher that records
// lookups and starts, which shows both the chosen command line and that a refused kind touches
// nothing. The last tests use the real search and the real system launcher on small shell scripts
// in a temporary folder.
TEST(PermissionsTest, EachCheckIsReportedUnderItsOwnKey) {
  struct Case {
    platform::PermissionChecks checks;
    const char* json;
  };
  // Each row after the first turns off one check, so two swapped keys would show up. The text
  // comparison also fixes the member order.
  const Case cases[] = {
      {{true, true, true}, R"({"postEvent":true,"listenEvent":true,"axTrusted":true})"},
      {{false, true, true}, R"({"postEvent":false,"listenEvent":true,"axTrusted":true})"},
      {{true, false, true}, R"({"postEvent":true,"listenEvent":false,"axTrusted":true})"},
      {{true, true, false}, R"({"postEvent":true,"listenEvent":true,"axTrusted":false})"},
  };
  platform::sim::SimDesktop desktop;
  for (const Case& c : cases) {
    desktop.set_permissions(c.checks);
    EXPECT_EQ(compact_json(murla::permissions::preflight_json(get_macos_permissions(desktop))), c.json);
  }
}

TEST(PermissionsTest, RequestsCheckAgain) {
  platform::sim::SimDesktop desktop;
  desktop.set_permissions({.post_event = true, .listen_event = false, .accessibility = false});
  EXPECT_FALSE(request_listen_event_access(desktop));
  EXPECT_FALSE(request_accessibility_access(desktop));
  // Granting both on the same desktop object shows that a request reads the current state and does
  // not repeat its earlier refusal.
  desktop.set_permissions({.post_event = true, .listen_event = true, .accessibility = true});
  EXPECT_TRUE(request_listen_event_access(desktop));
  EXPECT_TRUE(request_accessibility_access(desktop));
}

// Knows a fixed set of installed programs and records what was looked up
// and started.
class RecordingLauncher final : public platform::ProgramLauncher {
 public:
  // With start_error set, start still records the call and then fails with that text.
  explicit RecordingLauncher(std::vector<std::string> installed, std::optional<std::string> start_error = {})
      : installed_(std::move(installed)), start_error_(std::move(start_error)) {}

  std::optional<std::filesystem::path> find(std::string_view name) override {
    // Recorded before the search, so names that are not installed show up in looked_up too.
    looked_up.emplace_back(name);
    for (const auto& program : installed_) {
      if (program == name) return std::filesystem::path("/usr/bin") / program;
    }
    return std::nullopt;
  }
  Status start(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    // The program's path goes first and its arguments follow, so one vector holds the whole
    // command line.
    std::vector<std::string> call{program.string()};
    call.insert(call.end(), args.begin(), args.end());
    started.push_back(call);
    if (start_error_) return make_error(*start_error_);
    return {};
  }

  std::vector<std::string> looked_up;
  std::vector<std::vector<std::string>> started;

 private:
  std::vector<std::string> installed_;
  std::optional<std::string> start_error_;
};

TEST(OpenPrivacySettingsTest, StartsTheDesktopsSettingsPanelOfTheKind) {
  struct Case {
    const char* kind;
    std::vector<std::string> installed;
    std::vector<std::string> started;
  };
  // The installed program decides the panel's name: accessibility is universal-access for
  // gnome-control-center but kcm_access for systemsettings. With both systemsettings and
  // xfce4-settings-manager installed the former is started, and the latter gets no panel argument.
  const Case cases[] = {
      {"accessibility", {"gnome-control-center"}, {"/usr/bin/gnome-control-center", "universal-access"}},
      {"inputMonitoring", {"gnome-control-center"}, {"/usr/bin/gnome-control-center", "keyboard"}},
      {"microphone", {"gnome-control-center"}, {"/usr/bin/gnome-control-center", "sound"}},
      {"accessibility", {"systemsettings", "xfce4-settings-manager"}, {"/usr/bin/systemsettings", "kcm_access"}},
      {"microphone", {"xfce4-settings-manager"}, {"/usr/bin/xfce4-settings-manager"}},
  };
  for (const Case& c : cases) {
    RecordingLauncher launcher(c.installed);
    const Status status = open_macos_privacy_settings(c.kind, launcher);
    EXPECT_TRUE(status) << c.kind << ": " << status.error().text;
    // ElementsAre with one entry also demands that nothing else was started.
    EXPECT_THAT(launcher.started, ElementsAre(c.started)) << c.kind;
    EXPECT_THAT(launcher.looked_up, Not(Contains("open"))) << c.kind;
  }
}

TEST(OpenPrivacySettingsTest, FailuresNameWhy) {
  RecordingLauncher any({"gnome-control-center"});
  // Kinds are matched exactly, so a capital letter is enough to be refused.
  for (std::string_view kind : {"camera", "", "Accessibility", "open"}) {
    const Status status = open_macos_privacy_settings(kind, any);
    ASSERT_FALSE(status) << kind;
    EXPECT_EQ(status.error().text, "不支持的权限类型");
  }
  // The kind is checked before any lookup: even with a program installed, nothing was searched
  // for.
  EXPECT_THAT(any.looked_up, IsEmpty());
  EXPECT_THAT(any.started, IsEmpty());

  RecordingLauncher none({});
  const Status missing = open_macos_privacy_settings("accessibility", none);
  ASSERT_FALSE(missing);
  // The message lists the programs in the order they are preferred.
  EXPECT_EQ(missing.error().text,
            "无法打开系统设置: no desktop settings program is installed "
            "(looked for gnome-control-center, systemsettings, xfce4-settings-manager)");
  EXPECT_THAT(none.started, IsEmpty());

  // Here the program is found and only the start fails, so the launcher's own text follows the
  // prefix.
  RecordingLauncher broken({"gnome-control-center"}, "Permission denied (os error 13)");
  const Status refused = open_macos_privacy_settings("microphone", broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "无法打开系统设置: Permission denied (os error 13)");
}

// The temporary stream closes at the end of its statement, so the script is complete before its
// mode is set. A stream creates files without execute permission, hence the chmod.
void write_program(const std::filesystem::path& path, const std::string& body, mode_t mode) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), mode);
}

TEST(ProgramLauncherTest, FindsOnlyExecutablesInAbsoluteSearchFolders) {
  testing::TempDir tmp;
  std::filesystem::create_directories(tmp / "a");
  std::filesystem::create_directories(tmp / "b");
  write_program(tmp / "a" / "settings", "", 0644);  // not executable
  write_program(tmp / "b" / "settings", "", 0755);
  // Four entries: a relative folder, an empty one, a with a settings file that cannot be executed,
  // and b with one that can. The search has to pass over the first three and return b/settings.
  const std::string search = "relative/bin::" + (tmp / "a").string() + ":" + (tmp / "b").string();
  EXPECT_EQ(platform::find_program_in("settings", search), tmp / "b" / "settings");
  // The file exists below the folder and is executable, yet a name containing a slash is not
  // looked up.
  EXPECT_EQ(platform::find_program_in("b/settings", tmp.path().string()), std::nullopt);
  EXPECT_EQ(platform::find_program_in("missing", search), std::nullopt);
  EXPECT_EQ(platform::find_program_in("", search), std::nullopt);
}

TEST(ProgramLauncherTest, StartsTheProgramWithItsArgumentsAndReportsAFailedStart) {
  testing::TempDir tmp;
  const auto program = tmp / "record";
  // The script writes to a .partial file and renames it when done, so once this path exists its
  // content is complete.
  const auto out = tmp / "args";
  // Each argument on its own line: a shell would have split or expanded them.
  write_program(program,
                "for a in \"$@\"; do echo \"$a\"; done > \"" + out.string() + ".partial\"; mv \"" + out.string() +
                    ".partial\" \"" + out.string() + "\"",
                0755);
  auto& launcher = platform::system_program_launcher();
  ASSERT_TRUE(launcher.start(program, {"two words", "$HOME;x"}));
  // A successful start does not mean the script has finished. The loop waits up to 500 times 10
  // ms, 5 seconds in all, and leaves as soon as the file appears.
  for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The space did not split the first argument, and neither $HOME nor the semicolon was
  // interpreted.
  EXPECT_EQ(text, "two words\n$HOME;x\n");

  // A program that cannot be run is reported by start itself, as the system's text and error
  // number.
  const Status missing = launcher.start(tmp / "nothing-here", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace murla::commands::permissions
