#include "commands/trigger_desktop.h"

#include <glib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gnome_shortcut.h"
#include "support/command_test_support.h"
#include "support/data_home.h"

namespace murla::commands::trigger_desktop {
namespace {

using murla::testing::CommandHarness;
using murla::testing::failed;

// GSettings on its keyfile backend under a private configuration folder,
// set before the first GSettings call of the program; gsettings, run by the
// tests, reads and writes the same file.
class PrivateSettings {
 public:
  PrivateSettings() {
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    // Not a Wayland session: the facts need no session bus.
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
  }

 private:
  murla::testing::TempDir dir_;
};
const murla::testing::ScopedDataHome kDataHome;
const PrivateSettings kSettings;

constexpr const char* kList = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kEntry = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kUserPath = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";

// gsettings ARGS..., its output without the final newline; a failure fails the test.
std::string gsettings(std::vector<std::string> args) {
  args.insert(args.begin(), "gsettings");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ran =
      g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &error);
  std::string text = out ? out : "";
  const std::string problem = error ? error->message : err ? err : "";
  g_free(out);
  g_free(err);
  if (error) g_error_free(error);
  EXPECT_TRUE(ran && g_spawn_check_wait_status(status, nullptr)) << "gsettings failed: " << problem;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string entry_key(const char* key) {
  return gsettings({"get", std::string(kEntry) + ":" + std::string(platform::gnome::kMurlaShortcutPath), key});
}

std::vector<std::string> parsed_command_line(const std::string& line) {
  gint argc = 0;
  gchar** argv = nullptr;
  std::vector<std::string> words;
  if (g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) {
    for (gint i = 0; i < argc; ++i) words.emplace_back(argv[i]);
    g_strfreev(argv);
  }
  return words;
}

// gsettings prints a string in GVariant text form: its value between quotes.
std::string variant_string(const std::string& printed) {
  GVariant* value = g_variant_parse(G_VARIANT_TYPE_STRING, printed.c_str(), nullptr, nullptr, nullptr);
  if (value == nullptr) return "(not a string: " + printed + ")";
  std::string text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return text;
}

TEST(TriggerDesktopTest, TheTriggerFollowsTheSessionAndGnomesShortcutIsOfferedOnlyWhereItIsTheWay) {
  struct Case {
    bool wayland, portal;
    const char* current_desktop;
    bool schemas;
    const char* trigger;
    const char* desktop;
    bool gnome_shortcut;
  };
  const Case cases[] = {
      {false, false, "GNOME", true, "key", "gnome", false},
      {true, true, "GNOME", true, "portal", "gnome", false},
      {true, true, "KDE", false, "portal", "kde", false},
      {true, false, "ubuntu:GNOME", true, "shortcut", "gnome", true},
      {true, false, "GNOME", false, "shortcut", "gnome", false},
      {true, false, "sway", true, "shortcut", "sway", false},
      {true, false, "Hyprland", false, "shortcut", "hyprland", false},
      {true, false, "X-Cinnamon", false, "shortcut", "other", false},
      {true, false, "", false, "shortcut", "other", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.current_desktop) + (c.wayland ? " wayland" : " x11") + (c.portal ? " portal" : ""));
    SessionFacts facts{c.wayland, c.portal, c.current_desktop, "'/usr/bin/murla' '--toggle'", c.schemas, "F13"};
    const Json out = voice_trigger_desktop(facts);
    EXPECT_EQ(out["session"], c.wayland ? "wayland" : "x11");
    EXPECT_EQ(out["trigger"], c.trigger);
    EXPECT_EQ(out["desktop"], c.desktop);
    EXPECT_EQ(out["gnomeShortcutAvailable"], c.gnome_shortcut);
    EXPECT_EQ(out["gnomeShortcutBinding"], "F13");
  }
}

TEST(TriggerDesktopTest, ACommandLineSplitsBackIntoItsWords) {
  const std::vector<std::vector<std::string>> cases = {
      {"/usr/bin/murla", "--toggle"},
      {"/home/li/My Apps/murla", "--toggle"},
      {"/opt/it's \"here\"/murla", "--toggle"},
      {"/tmp/$HOME/`id`/a\\b;rm -rf ~", "--toggle"},
  };
  for (const auto& argv : cases) {
    EXPECT_EQ(parsed_command_line(platform::gnome::command_line(argv)), argv);
  }
}

// Through the command, on a real settings backend, read back by gsettings.
TEST(CreateGnomeTriggerShortcutTest, WritesMurlasEntryOnceBesideTheUsersOwnAndRefusesModifierKeys) {
  ASSERT_TRUE(platform::gnome::custom_shortcuts_available())
      << "GNOME's media-keys schemas are missing (scripts/setup --test installs gnome-settings-daemon-common)";
  // A shortcut of the user's own, written before Murla's first settings call.
  gsettings({"set", kList, "custom-keybindings", std::string("['") + kUserPath + "']"});
  gsettings({"set", std::string(kEntry) + ":" + kUserPath, "binding", "<Super>e"});

  CommandHarness h;
  EXPECT_EQ(h.invoke("get_voice_trigger_desktop")["value"]["gnomeShortcutBinding"], nullptr);
  const Json created = h.invoke("create_gnome_trigger_shortcut", R"({"key": "F13"})");
  ASSERT_EQ(created["ok"], true) << created.dump();
  EXPECT_EQ(created["value"]["gnomeShortcutBinding"], "F13");
  EXPECT_EQ(created["value"]["trigger"], "key");
  const std::string listed =
      std::string("['") + kUserPath + "', '" + std::string(platform::gnome::kMurlaShortcutPath) + "']";
  EXPECT_EQ(gsettings({"get", kList, "custom-keybindings"}), listed);
  EXPECT_EQ(entry_key("binding"), "'F13'");
  EXPECT_EQ(variant_string(entry_key("name")), "Murla：开始或结束语音输入");
  const std::string executable = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(parsed_command_line(variant_string(entry_key("command"))),
            (std::vector<std::string>{executable, "--toggle"}));

  // Again with another key: the same entry, listed once.
  EXPECT_EQ(h.invoke("create_gnome_trigger_shortcut", R"({"key": " F19 "})")["value"]["gnomeShortcutBinding"], "F19");
  EXPECT_EQ(gsettings({"get", kList, "custom-keybindings"}), listed);
  EXPECT_EQ(entry_key("binding"), "'F19'");

  // A modifier key, and a key that is none: refused, nothing changed.
  EXPECT_EQ(h.invoke("create_gnome_trigger_shortcut", R"({"key": "ControlRight"})"),
            failed(std::string(kModifierShortcutError)));
  EXPECT_EQ(h.invoke("create_gnome_trigger_shortcut", R"({"key": "f13"})"),
            failed(std::string(keyboard::policy::kUnsupportedKeyError)));
  EXPECT_EQ(entry_key("binding"), "'F19'");
  EXPECT_EQ(gsettings({"get", std::string(kEntry) + ":" + kUserPath, "binding"}), "'<Super>e'");
}

}  // namespace
}  // namespace murla::commands::trigger_desktop
