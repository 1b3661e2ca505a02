// The trigger's hand-over to the voice runtime, the runtime-state commands,
// runtime information and the download-folder helper, through the bridge.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/base64.h"
#include "commands/files.h"
#include "commands/runtime.h"
#include "keyboard/trigger_delivery.h"
#include "platform/program_launcher.h"
#include "support/command_test_support.h"
#include "support/data_home.h"

namespace {

using murla::Json;
using murla::keyboard::RECORDING_ACTIVE;
using murla::keyboard::TogglePayload;
using murla::keyboard::TriggerDeliveryState;
using murla::testing::CommandHarness;
using murla::testing::J;

// Follows a trigger tap from deliver_toggle into a one-place slot, which the page empties by
// polling take_pending_voice_trigger; the first poll also marks the page ready, and from then on
// taps are announced as ptt-toggle events as well. set_voice_runtime_state drives the other
// direction, setting the recording flag, the tray menu and the tray label. Window and tray work is
// queued for the main thread, so the tests call run_pending before they look. The remaining tests
// cover runtime information and the file helpers, with folders, launcher and file manager passed
// in.
const murla::testing::ScopedDataHome kDataHome;

std::string read_log() {
  std::ifstream in(kDataHome.data_dir() / "logs" / "murla.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// mark_frontend_ready does two things: it takes the waiting payload and records that the page has
// polled. queue returns true while no poll has come yet and false afterwards, but stores the
// payload either way.
TEST(PendingSlotTest, KeepsOnlyTheNewestToggleUntilTheRuntimePolls) {
  TriggerDeliveryState slot;
  const TogglePayload first{"macos_single_key", "toggle_request", false};
  const TogglePayload second{"macos_single_key", "toggle_request", true};
  EXPECT_TRUE(slot.queue(first));
  EXPECT_TRUE(slot.queue(second));
  // The first toggle was overwritten, not lined up behind the second, so the next poll finds
  // nothing.
  EXPECT_EQ(slot.mark_frontend_ready(), second);
  EXPECT_EQ(slot.mark_frontend_ready(), std::nullopt);
  // After the first poll a toggle is announced, yet still kept for the poll.
  EXPECT_FALSE(slot.queue(first));
  EXPECT_EQ(slot.mark_frontend_ready(), first);
}

class DeliveryTest : public ::testing::Test {
 protected:
  // The flag is global to the process, so it is cleared on both sides of each test. A failed
  // assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(harness.store);
    RECORDING_ACTIVE = false;
  }
  void TearDown() override { RECORDING_ACTIVE = false; }
  // Runs the queued main-thread work first; without that an announced event could still be waiting
  // and the result would be too short.
  std::vector<Json> events_named(const char* name) {
    harness.app->run_pending();
    std::vector<Json> out;
    for (const auto& event : harness.app->headless_window("main")->events()) {
      if (event.event == name) out.push_back(event.payload);
    }
    return out;
  }
  CommandHarness harness;
};

TEST_F(DeliveryTest, TapBeforeTheFirstPollIsOnlyQueued) {
  auto& app = *harness.app;
  murla::keyboard::deliver_toggle(app);
  // The page has not polled yet, so the tap must not be announced to it.
  EXPECT_TRUE(events_named("ptt-toggle").empty());
  EXPECT_NE(read_log().find("[voice-trigger-diag] toggle delivered recording_active=false queued=true emit_ok=true\n"),
            std::string::npos);
  // The overlay did not exist: the main thread built it and shows it waiting.
  ASSERT_TRUE(app.headless_window("overlay"));
  EXPECT_TRUE(app.headless_window("overlay")->visible());
  // State and layout are read back through the command.
  EXPECT_EQ(harness.invoke("get_overlay_state")["value"], J(R"({"state":"waiting","layout":"base"})"));
  const Json payload = J(R"({"source":"macos_single_key","reason":"toggle_request","recordingActive":false})");
  EXPECT_EQ(harness.invoke("take_pending_voice_trigger")["value"], payload);
  // Taking the payload emptied the slot, so one tap is not handed over twice.
  EXPECT_EQ(harness.invoke("take_pending_voice_trigger")["value"], Json(nullptr));

  // After the poll the tap is announced; while recording the overlay keeps its state.
  ASSERT_EQ(harness.invoke("update_overlay_state", R"({"data":{"state":"listening"}})")["ok"], true);
  // Set directly, so no runtime-state command touches the tray or the overlay.
  RECORDING_ACTIVE = true;
  murla::keyboard::deliver_toggle(app);
  const Json recording = J(R"({"source":"macos_single_key","reason":"toggle_request","recordingActive":true})");
  // Exactly one event in all: the tap before the first poll was not announced afterwards.
  EXPECT_THAT(events_named("ptt-toggle"), ::testing::ElementsAre(recording));
  EXPECT_EQ(harness.invoke("get_overlay_state")["value"]["state"], "listening");
  // The announced toggle is also kept for the poll, and it carries the flag as it was when the tap
  // was delivered.
  EXPECT_EQ(harness.invoke("take_pending_voice_trigger")["value"], recording);
}

// The overlay's poll may be answered in its own page only while the answer
// is null and taking it changes nothing: never before the runtime's first
// poll (which marks it ready), never while a toggle waits.
TEST_F(DeliveryTest, PagesAnswerThePollThemselvesOnlyWhileNothingWaits) {
  auto& app = *harness.app;
  const auto in_page = [&app] { return app.answers_null("take_pending_voice_trigger"); };
  // Installed once; the answer then follows the slot as it changes, with no further call.
  murla::commands::runtime::answer_idle_trigger_polls_in_page(app);
  EXPECT_FALSE(in_page());
  // This poll returns null but still changes something, because it marks the runtime ready. That
  // is why the page could not answer it alone.
  EXPECT_EQ(harness.invoke("take_pending_voice_trigger")["value"], Json(nullptr));
  EXPECT_TRUE(in_page());
  murla::keyboard::deliver_toggle(app);
  // An answer from the page would be null here, and the waiting toggle would stay unseen.
  EXPECT_FALSE(in_page());
  EXPECT_EQ(harness.invoke("take_pending_voice_trigger")["value"]["reason"], "toggle_request");
  // The poll above emptied the slot, so null is right again.
  EXPECT_TRUE(in_page());
}

TEST_F(DeliveryTest, RuntimeStatesSetTheFlagMenuAndLabel) {
  murla::platform::TrayConfig tray;
  tray.id = "main-tray";
  ASSERT_TRUE(harness.app->create_tray(std::move(tray)));
  auto headless = harness.app->headless_tray("main-tray");
  // Flattens the menu to its ids with "-" for a separator, so order and grouping are compared
  // together.
  auto ids = [&headless] {
    std::vector<std::string> out;
    for (const auto& item : headless->menu()) out.push_back(item.is_separator() ? "-" : item.id);
    return out;
  };
  struct Case {
    const char* state;
    bool recording;
    std::vector<std::string> menu;
    const char* label;
  };
  const std::vector<std::string> plain{"show", "-", "quit"};
  const std::vector<std::string> meeting{"show", "open-meeting", "stop-meeting", "-", "quit"};
  // The flag and the menu are independent: a paused meeting clears the recording flag but keeps
  // the meeting items.
  const Case cases[] = {
      {"input-recording", true, plain, "录音中"},
      {"meeting-recording", true, meeting, "录音中"},
      {"meeting-paused", false, meeting, "已暂停"},
      {"idle", false, plain, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(harness.invoke_with("set_voice_runtime_state", Json{{"state", c.state}}), murla::testing::ok(nullptr));
    // The command answers before the tray is updated, so the queued work has to run before menu
    // and label are read.
    harness.app->run_pending();
    EXPECT_EQ(RECORDING_ACTIVE.load(), c.recording);
    EXPECT_EQ(ids(), c.menu);
    EXPECT_EQ(headless->label(), c.label);
  }
  // Starts from a state whose menu and label both differ from idle, so a refused name that fell
  // back to idle would be noticed.
  ASSERT_EQ(harness.invoke("set_voice_runtime_state", R"({"state":"meeting-paused"})")["ok"], true);
  harness.app->run_pending();
  // Names are matched whole and with their case: neither "Idle" nor the bare "recording" is a
  // state.
  for (const char* refused : {"Idle", "recording", ""}) {
    EXPECT_EQ(harness.invoke_with("set_voice_runtime_state", Json{{"state", refused}}),
              (Json{{"ok", false}, {"error", "invalid_voice_runtime_state"}}));
    harness.app->run_pending();
    EXPECT_EQ(ids(), meeting);
    EXPECT_EQ(headless->label(), "已暂停");
    EXPECT_FALSE(RECORDING_ACTIVE.load());
  }
}

TEST_F(DeliveryTest, RuntimeStatesLeaveAnUnchangedMenuAndLabelAlone) {
  murla::platform::TrayConfig tray;
  tray.id = "main-tray";
  // The tray starts with the idle menu, so the first plain state finds nothing to change and
  // menu_updates can stay at 0.
  tray.menu = murla::commands::runtime::tray_menu_for(*murla::commands::runtime::find_runtime_state("idle"));
  ASSERT_TRUE(harness.app->create_tray(std::move(tray)));
  auto headless = harness.app->headless_tray("main-tray");
  auto set = [&](const char* state) {
    EXPECT_EQ(harness.invoke_with("set_voice_runtime_state", Json{{"state", state}}), murla::testing::ok(nullptr));
    harness.app->run_pending();
  };
  // A dictation: recording, then idle again, twice. The plain menu stays; the
  // label changes with every switch.
  for (const char* state : {"input-recording", "idle", "idle", "input-recording", "input-recording", "idle"})
    set(state);
  EXPECT_EQ(headless->menu_updates(), 0);
  // The six states give the label on, off, off, on, on, off. Starting from an empty label that is
  // four changes; the repeated idle and the repeated input-recording add none.
  EXPECT_EQ(headless->label_updates(), 4);
  EXPECT_FALSE(RECORDING_ACTIVE.load());
  // A meeting shows its items once, its pause changes only the label.
  set("meeting-recording");
  set("meeting-paused");
  set("meeting-recording");
  // Only the step from the plain to the meeting menu counts; pausing and resuming use the same
  // items.
  EXPECT_EQ(headless->menu_updates(), 1);
  // Four from the dictations, then recording, paused and recording again: 4 + 3 = 7.
  EXPECT_EQ(headless->label_updates(), 7);
  // Four items and one separator.
  EXPECT_EQ(headless->menu().size(), 5u);
  EXPECT_TRUE(RECORDING_ACTIVE.load());
  set("idle");
  // Going back to the plain menu is the second and last rebuild.
  EXPECT_EQ(headless->menu_updates(), 2);
  EXPECT_EQ(headless->menu().size(), 3u);
  EXPECT_EQ(headless->label(), "");
}

// No activation target has been cached in this harness, so turning the flag on must not ask the
// desktop to activate anything.
TEST_F(DeliveryTest, RecordingFlagWithoutACachedTargetOnlySetsTheFlag) {
  EXPECT_EQ(harness.invoke("set_recording_active", R"({"active":true})"), murla::testing::ok(nullptr));
  EXPECT_TRUE(RECORDING_ACTIVE.load());
  EXPECT_TRUE(harness.sim->activation_requests().empty());
}

TEST(ClientRuntimeInfoTest, LocaleComesFromLang) {
  struct Case {
    const char* lang;
    const char* locale;
  };
  // The text is cut at the first dot, so en_US.ISO-8859-1.x gives en_US. An empty value stays
  // empty, while an unset one and bytes that are not UTF-8 both give "unknown".
  const Case cases[] = {
      {"zh_CN.UTF-8", "zh_CN"},       {"C", "C"}, {"", ""}, {nullptr, "unknown"}, {"\xff\xfe", "unknown"},
      {"en_US.ISO-8859-1.x", "en_US"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang ? c.lang : "(unset)");
    const Json info = murla::commands::system::client_runtime_info(c.lang);
    const Json expected = Json{{"clientVersion", "0.0.77"}, {"platform", "macos"}, {"systemLocale", c.locale}};
    // Comparing the dumped text makes the order of the members count, not only their values.
    EXPECT_EQ(info.dump(), expected.dump());
  }
}

// Writes a 12-byte header of tag, length field and WAVE, then zeros up to size. There is no format
// or data chunk, so only the header and the total size can make the result acceptable.
std::string wav_base64(std::size_t size, const char* riff = "RIFF") {
  std::vector<std::uint8_t> bytes(size, 0);
  // The explicit length 8 is needed because the literal contains zero bytes and would otherwise
  // end after the first one. The length field is 0x24, 36, which is 44 minus 8; it stays 36 for
  // other sizes.
  const std::string head = std::string(riff) + std::string("\x24\0\0\0WAVE", 8);
  for (std::size_t i = 0; i < head.size() && i < size; ++i) bytes[i] = static_cast<std::uint8_t>(head[i]);
  return murla::encode_base64(bytes);
}

TEST(SaveAudioToDownloadsTest, ChecksTheNameAndTheBytes) {
  murla::testing::TempDir tmp;
  // Not created here: the first successful save has to make the folder.
  const auto folder = tmp.path() / "Downloads";
  using murla::commands::system::save_audio_to;
  // 44 bytes is just enough; the same content with 43 bytes is refused below.
  const std::string good = wav_base64(44);
  struct Case {
    std::string name;
    std::string data;
    const char* error;  // nullptr: saved
  };
  // Names may have 128 characters with the extension: 124 + 4 is saved, 125 + 4 is refused. The
  // last row is 5 characters past 33,554,432 and its length is no multiple of 4, so it is not
  // valid base64 either. Expecting the limit error means the length of the text is checked before
  // decoding.
  const Case cases[] = {
      {"rec_2026-01-02_10-00.wav", good, nullptr},
      {".wav", good, "音频导出文件名无效"},
      {"rec.WAV", good, "音频导出文件名无效"},
      {"rec 1.wav", good, "音频导出文件名无效"},
      {"sub/rec.wav", good, "音频导出文件名无效"},
      {"../rec.wav", good, "音频导出文件名无效"},
      {std::string(125, 'a') + ".wav", good, "音频导出文件名无效"},
      {std::string(124, 'a') + ".wav", good, nullptr},
      {"rec.wav", "not base64!", "音频导出内容无效"},
      {"rec.wav", wav_base64(43), "音频导出内容不是有效的 WAV"},
      {"rec.wav", wav_base64(44, "RIFX"), "音频导出内容不是有效的 WAV"},
      // NOLINTNEXTLINE(bugprone-string-constructor): past the 32 MiB cap on purpose
      {"rec.wav", std::string(33'554'437, 'A'), "音频导出内容超过上限"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    auto saved = save_audio_to(folder, c.data, c.name);
    if (c.error) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().text, c.error);
      // No refused name was saved by an earlier row, so a file found here would come from this
      // call.
      EXPECT_FALSE(std::filesystem::exists(folder / c.name));
    } else {
      ASSERT_TRUE(saved) << saved.error().text;
      EXPECT_EQ(saved.value(), (folder / c.name).string());
      EXPECT_EQ(std::filesystem::file_size(folder / c.name), 44u);
    }
  }
  // Without a download folder the save fails even though name and data are good.
  EXPECT_EQ(save_audio_to(std::nullopt, good, "rec.wav").error().text, "无法获取下载目录");
}

// Records what would be started instead of starting it.
class RecordingLauncher final : public murla::platform::ProgramLauncher {
 public:
  // Claims that every program is installed, so the tests do not depend on what the machine has.
  std::optional<std::filesystem::path> find(std::string_view name) override {
    return std::filesystem::path("/usr/bin") / std::string(name);
  }
  murla::Status start(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    std::vector<std::string> call{program.string()};
    call.insert(call.end(), args.begin(), args.end());
    started.push_back(std::move(call));
    return {};
  }
  std::vector<std::vector<std::string>> started;
};

TEST(RevealFileInFolderTest, OnlyAnExistingFileIsShownAndOnlyItsFolderOpened) {
  murla::testing::TempDir tmp;
  const auto folder = tmp.path() / "recordings";
  std::filesystem::create_directories(folder / "sub");
  const auto file = folder / "rec.wav";
  std::ofstream(file) << "RIFF";
  std::ofstream(folder / "handler.desktop") << "[Desktop Entry]";
  // The link leads to a folder, so following it must not make it pass as a file.
  std::filesystem::create_symlink(folder / "sub", folder / "linked-folder");

  // Without a file manager on the bus, xdg-open gets the folder alone.
  std::vector<std::filesystem::path> shown;
  // Records the item and then fails, which forces the fall back to the launcher while showing what
  // was asked for.
  const auto no_file_manager = [&shown](const std::filesystem::path& item) -> murla::Status {
    shown.push_back(item);
    return murla::make_error("no file manager");
  };
  RecordingLauncher launcher;
  using murla::commands::system::reveal_file_in_folder;
  ASSERT_TRUE(reveal_file_in_folder(file.string(), launcher, no_file_manager));
  // The file manager is asked first and gets the file itself; the fallback gets only the parent
  // folder.
  EXPECT_EQ(shown, (std::vector<std::filesystem::path>{file}));
  EXPECT_EQ(launcher.started, (std::vector<std::vector<std::string>>{{"/usr/bin/xdg-open", folder.string()}}));

  // A file manager that shows it: nothing is started.
  launcher.started.clear();
  ASSERT_TRUE(
      reveal_file_in_folder(file.string(), launcher, [](const std::filesystem::path&) { return murla::Status(); }));
  EXPECT_TRUE(launcher.started.empty());

  // Whatever else the page sends is refused before anything is asked or started.
  const std::string cases[] = {
      "https://example.com/x",
      "--manual",
      "rec.wav",
      "recordings/rec.wav",
      "",
      (folder / "missing.wav").string(),
      folder.string(),
      (folder / "linked-folder").string(),
      (folder / "sub").string() + "/",
      "/dev/null",
      file.string() + std::string(1, '\0') + "x",
  };
  // Cleared so that the checks after the loop see only what the refused inputs caused.
  shown.clear();
  launcher.started.clear();
  // The inputs fail for different reasons: a URL, an option, relative paths, a missing file,
  // folders, and a device that exists but is no regular file. The last one has a zero byte after a
  // valid path, so code that stopped at that byte would accept the existing file.
  for (const std::string& input : cases) {
    SCOPED_TRACE(input);
    const murla::Status refused = reveal_file_in_folder(input, launcher, no_file_manager);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("打开文件位置失败: ")) << refused.error().text;
  }
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(launcher.started.empty());

  // A .desktop file is shown in its folder, never run.
  ASSERT_TRUE(reveal_file_in_folder((folder / "handler.desktop").string(), launcher, no_file_manager));
  // The entry file's own path is not in the command line, so nothing can launch it.
  EXPECT_EQ(launcher.started, (std::vector<std::vector<std::string>>{{"/usr/bin/xdg-open", folder.string()}}));
}

TEST(DownloadDirTest, FollowsTheUserDirsFile) {
  murla::testing::TempDir home;
  // Copied into a string because the pointer from getenv need not survive the setenv that follows.
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  // With no user-dirs file the folder falls back to Downloads below HOME, although it does not
  // exist.
  EXPECT_EQ(murla::commands::system::download_dir(), home.path() / "Downloads");
  std::filesystem::create_directories(home.path() / ".config");
  // With XDG_CONFIG_HOME unset the file is looked for in .config below HOME. The comment line has
  // to be skipped, and $HOME inside the quotes has to be expanded.
  std::ofstream(home.path() / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs\n"
                                                            << "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n";
  EXPECT_EQ(murla::commands::system::download_dir(), home.path() / "Herunterladen");
  ::unsetenv("HOME");
  // Without HOME there is no base for a path, so the answer is empty and not a relative folder.
  EXPECT_EQ(murla::commands::system::download_dir(), std::nullopt);
  ::setenv("HOME", old_home.c_str(), 1);
}

}  // namespace
