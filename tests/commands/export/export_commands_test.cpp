// The three export commands end to end: a page's call through the real
// command handler, the scripted save dialog, and the files on disk read back.

#include <unistd.h>

#include <ctime>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/export.h"
#include "support/command_test_support.h"
#include "support/export_test_support.h"
#include "support/file_size_limit.h"
#include "support/unreadable_entry.h"

namespace murla::commands::export_ {
namespace {

using murla::testing::CommandHarness;
using murla::testing::dos_moment;
using murla::testing::failed;
using murla::testing::FileSizeLimit;
using murla::testing::HookedApp;
using murla::testing::J;
using murla::testing::mode_of;
using murla::testing::ok;
using murla::testing::OwnDataFolder;
using murla::testing::read_text;
using murla::testing::read_zip;
using murla::testing::TempDir;
using murla::testing::write_text;
using murla::testing::ZipContents;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char* kCommands[] = {"save_text_export", "save_full_export", "save_export_bundle"};

// Five composed files, as the settings page sends them.
Json five_files() {
  return J(R"([
    {"name":"history.json","content":"[{\"id\":\"h1\",\"text\":\"你好\"}]"},
    {"name":"settings.json","content":"{\"theme\":\"dark\"}"},
    {"name":"hotwords.csv","content":"word,weight\nMurla,5\n"},
    {"name":"replacements.txt","content":""},
    {"name":"README.md","content":"# Murla export\n"}
  ])");
}

struct ExportCommands : ::testing::Test {
  void SetUp() override { harness = std::make_unique<CommandHarness>(); }
  // The recordings folder of the data folder the harness registers.
  std::filesystem::path recordings() const { return harness->tmp / "data" / "audio"; }

  void answer(const std::optional<std::string>& path) { harness->app->scripted_dialogs().save_answers.push_back(path); }
  std::size_t dialogs_shown() const { return harness->app->scripted_dialogs().saves.size(); }
  Json invoke(const std::string& command, const Json& payload) {
    return harness->invoke_with(command, Json{{"payload", payload}});
  }
  Json archive_payload(const char* name = "murla-export-20240501-120000.zip", Json files = five_files()) {
    return Json{{"defaultPath", name}, {"files", std::move(files)}};
  }
  std::vector<Json> progress_events() const {
    std::vector<Json> out;
    for (const auto& e : harness->app->headless_window("main")->events()) {
      if (e.event == "export-progress") out.push_back(e.payload);
    }
    return out;
  }
  void add_recording(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(recordings());
    write_text(recordings() / name, bytes);
  }
  // The recordings the full export should take, in the order the folder lists them.
  std::vector<std::string> listed(const std::set<std::string>& wanted) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(recordings())) {
      if (wanted.count(entry.path().filename().string())) names.push_back(entry.path().filename().string());
    }
    return names;
  }
  // The answer for a file written in `out`: its path with the folder resolved.
  std::string at(const std::string& name) const { return (std::filesystem::canonical(out.path()) / name).string(); }

  std::unique_ptr<CommandHarness> harness;
  TempDir out;
};

TEST_F(ExportCommands, ATextExportIsWrittenPrivatelyInItsOwnCase) {
  answer((out / "history.JSON").string());
  const std::string content = "id,text\nh1,你好\n";
  const Json reply = invoke("save_text_export", Json{{"defaultPath", "murla-history-2024-05-01.JSON"},
                                                     {"content", content},
                                                     {"filters", J(R"([{"name":"CSV","extensions":["csv"]}])")}});
  EXPECT_EQ(reply, ok(at("history.JSON")));
  EXPECT_EQ(read_text(out / "history.JSON"), content);
  EXPECT_EQ(mode_of(out / "history.JSON"), 0600u);
  // The payload's filters play no part in the dialog.
  ASSERT_EQ(dialogs_shown(), 1u);
  const auto& request = harness->app->scripted_dialogs().saves[0];
  EXPECT_EQ(request.default_path, "murla-history-2024-05-01.JSON");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{"JSON"});
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(ExportCommands, AnExistingFileIsReplacedAndMadePrivate) {
  write_text(out / "notes.md", "an older export that was longer");
  ASSERT_EQ(::chmod((out / "notes.md").c_str(), 0644), 0);
  answer((out / "notes.md").string());
  EXPECT_EQ(invoke("save_text_export", Json{{"defaultPath", "murla-notes.md"}, {"content", "new"}}),
            ok(at("notes.md")));
  EXPECT_EQ(read_text(out / "notes.md"), "new");
  EXPECT_EQ(mode_of(out / "notes.md"), 0600u);
}

TEST_F(ExportCommands, CancellingAnswersNullAndWritesNothing) {
  add_recording("a.wav", "RIFF....WAVE");
  const Json payloads[] = {Json{{"defaultPath", "murla-history.json"}, {"content", "[]"}}, archive_payload(),
                           archive_payload()};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kCommands[i]);
    answer(std::nullopt);
    EXPECT_EQ(invoke(kCommands[i], payloads[i]), ok(nullptr));
  }
  EXPECT_EQ(dialogs_shown(), 3u);
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(ExportCommands, PayloadChecksFailBeforeTheDialog) {
  struct Case {
    const char* command;
    Json payload;
    const char* error;
  };
  Json thirty_three = Json::array();
  for (int i = 0; i < 33; ++i) {
    thirty_three.push_back(Json{{"name", "f" + std::to_string(i) + ".txt"}, {"content", ""}});
  }
  const Case cases[] = {
      {"save_text_export", Json{{"defaultPath", ".history.json"}, {"content", ""}}, "导出文件名无效"},
      {"save_text_export", Json{{"defaultPath", "history"}, {"content", ""}}, "导出文件名无效"},
      {"save_text_export", Json{{"defaultPath", "history.pdf"}, {"content", ""}}, "导出文件名无效"},
      {"save_text_export", Json{{"defaultPath", "my history.json"}, {"content", ""}}, "导出文件名无效"},
      {"save_text_export", Json{{"defaultPath", "历史.json"}, {"content", ""}}, "导出文件名无效"},
      {"save_full_export", archive_payload("murla-export.tar"), "导出文件名无效"},
      {"save_full_export", archive_payload("murla-export.zip", Json::array()), "导出文件数量无效"},
      {"save_full_export", archive_payload("murla-export.zip", thirty_three), "导出文件数量无效"},
      {"save_export_bundle", archive_payload("murla-export.zip", thirty_three), "导出文件数量无效"},
      // The files are checked before the proposed name.
      {"save_full_export", archive_payload("bad.tar", J(R"([{"name":"take.wav","content":""}])")),
       "导出压缩包包含无效文件名"},
      {"save_export_bundle", archive_payload("murla.zip", J(R"([{"name":"../a.json","content":""}])")),
       "导出压缩包包含无效文件名"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + compact_json(c.payload));
    EXPECT_EQ(invoke(c.command, c.payload), failed(c.error));
  }
  EXPECT_EQ(dialogs_shown(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

TEST_F(ExportCommands, ABadChosenNameFailsAfterTheDialogAndWritesNothing) {
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    const bool text = std::string(command) == "save_text_export";
    answer((out / (text ? "my notes.txt" : "my export.zip")).string());
    const Json payload = text ? Json{{"defaultPath", "murla-notes.txt"}, {"content", "x"}} : archive_payload();
    EXPECT_EQ(invoke(command, payload), failed("导出文件名无效"));
  }
  EXPECT_EQ(dialogs_shown(), 3u);
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

TEST_F(ExportCommands, AChosenNameWithoutExtensionGetsTheProposedOne) {
  answer((out / "backup").string());
  EXPECT_EQ(invoke("save_export_bundle", archive_payload()), ok(at("backup.zip")));
  answer((out / "Backup2.ZIP").string());
  EXPECT_EQ(invoke("save_export_bundle", archive_payload()), ok(at("Backup2.ZIP")));
  EXPECT_TRUE(read_zip(out / "backup.zip").opened);
  EXPECT_TRUE(read_zip(out / "Backup2.ZIP").opened);
}

TEST_F(ExportCommands, TheFullExportHoldsTheFilesThenTheRecordings) {
  add_recording("a.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(3000, '\x01'));
  add_recording("b.WAV", "RIFF b");
  add_recording("c.txt", "not a recording");
  add_recording(".d.wav", "hidden");
  std::filesystem::create_directory(recordings() / "e.wav");
  write_text(out / "elsewhere.wav", "linked");
  std::filesystem::create_symlink(out / "elsewhere.wav", recordings() / "f.wav");
  const std::vector<std::string> order = listed({"a.wav", "b.WAV"});
  ASSERT_EQ(order.size(), 2u);

  answer((out / "export.zip").string());
  const std::time_t before = std::time(nullptr);
  const Json reply = invoke("save_full_export", archive_payload());
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(reply, ok(at("export.zip")));
  EXPECT_EQ(mode_of(out / "export.zip"), 0600u);

  const ZipContents zip = read_zip(out / "export.zip");
  ASSERT_TRUE(zip.opened);
  EXPECT_EQ(zip.comment_size, 0u);
  EXPECT_THAT(zip.names(), ElementsAre("history.json", "settings.json", "hotwords.csv", "replacements.txt", "README.md",
                                       "audio/" + order[0], "audio/" + order[1]));
  const Json files = five_files();
  for (std::size_t i = 0; i < zip.entries.size(); ++i) {
    const auto& entry = zip.entries[i];
    SCOPED_TRACE(entry.name);
    if (i < 5) {
      EXPECT_EQ(entry.method, 8u);  // deflate
      EXPECT_EQ(entry.bytes, files[i]["content"].get<std::string>());
    } else {
      EXPECT_EQ(entry.method, 0u);  // stored
      EXPECT_EQ(entry.bytes, read_text(recordings() / entry.name.substr(6)));
    }
    EXPECT_EQ(entry.flag & 1u, 0u);  // not encrypted
    EXPECT_EQ(entry.extra_size, 0u);
    EXPECT_GE(dos_moment(entry.dos_time), before - 1);
    EXPECT_LE(dos_moment(entry.dos_time), after);
  }

  const auto events = progress_events();
  ASSERT_EQ(events.size(), 7u);
  const char* names[] = {"history.json", "settings.json", "hotwords.csv", "replacements.txt", "README.md"};
  for (std::size_t i = 0; i < 7; ++i) {
    const std::string name = i < 5 ? names[i] : order[i - 5];
    EXPECT_EQ(compact_json(events[i]), compact_json(Json{{"current", i + 1}, {"total", 7}, {"filename", name}}));
  }
}

TEST_F(ExportCommands, WithoutARecordingsFolderOnlyTheFilesAreArchived) {
  ASSERT_FALSE(std::filesystem::exists(recordings()));
  answer((out / "export.zip").string());
  const Json two = J(R"([{"name":"a.json","content":"1"},["b.txt","2"]])");
  EXPECT_EQ(invoke("save_full_export", archive_payload("murla.zip", two)), ok(at("export.zip")));
  EXPECT_THAT(read_zip(out / "export.zip").names(), ElementsAre("a.json", "b.txt"));
  const auto events = progress_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(compact_json(events[1]), R"({"current":2,"total":2,"filename":"b.txt"})");
  // The full export does not create the recordings folder.
  EXPECT_FALSE(std::filesystem::exists(recordings()));
}

TEST_F(ExportCommands, ALinkInPlaceOfTheRecordingsFolderIsNotFollowed) {
  std::filesystem::create_directories(out / "other");
  write_text(out / "other" / "secret.wav", "not a recording of ours");
  std::filesystem::create_directories(recordings().parent_path());
  std::filesystem::create_directory_symlink(out / "other", recordings());
  answer((out / "export.zip").string());
  EXPECT_EQ(invoke("save_full_export", archive_payload()), ok(at("export.zip")));
  for (const auto& name : read_zip(out / "export.zip").names()) EXPECT_FALSE(name.starts_with("audio/")) << name;
  EXPECT_EQ(progress_events().size(), 5u);
}

TEST_F(ExportCommands, TheBundleHoldsTheSameFilesWithoutRecordingsOrEvents) {
  add_recording("a.wav", "RIFF a");
  answer((out / "full.zip").string());
  ASSERT_EQ(invoke("save_full_export", archive_payload()), ok(at("full.zip")));
  const std::size_t full_events = progress_events().size();
  answer((out / "bundle.zip").string());
  EXPECT_EQ(invoke("save_export_bundle", archive_payload()), ok(at("bundle.zip")));
  EXPECT_EQ(progress_events().size(), full_events);  // none more

  const auto full = read_zip(out / "full.zip");
  const auto bundle = read_zip(out / "bundle.zip");
  ASSERT_EQ(full.entries.size(), 6u);
  ASSERT_EQ(bundle.entries.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(bundle.entries[i].name, full.entries[i].name);
    EXPECT_EQ(bundle.entries[i].bytes, full.entries[i].bytes);
    EXPECT_EQ(bundle.entries[i].method, 8u);
  }
  EXPECT_EQ(mode_of(out / "bundle.zip"), 0600u);
}

TEST_F(ExportCommands, DuplicateNamesEachBecomeAnEntry) {
  answer((out / "export.zip").string());
  const Json twice = J(R"([{"name":"a.json","content":"1"},{"name":"a.json","content":"2"}])");
  ASSERT_EQ(invoke("save_export_bundle", archive_payload("murla.zip", twice)), ok(at("export.zip")));
  const auto zip = read_zip(out / "export.zip");
  ASSERT_EQ(zip.entries.size(), 2u);
  EXPECT_EQ(zip.entries[0].bytes, "1");
  EXPECT_EQ(zip.entries[1].bytes, "2");
}

TEST_F(ExportCommands, ALinkAtTheChosenPathIsRefusedByEveryCommand) {
  write_text(out / "target", "keep me");
  std::filesystem::create_symlink(out / "target", out / "link.zip");
  std::filesystem::create_symlink(out / "target", out / "link.json");
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    const bool text = std::string(command) == "save_text_export";
    answer((out / (text ? "link.json" : "link.zip")).string());
    const Json payload = text ? Json{{"defaultPath", "murla.json"}, {"content", "x"}} : archive_payload();
    EXPECT_EQ(invoke(command, payload), failed("导出目标不能是符号链接"));
  }
  EXPECT_EQ(read_text(out / "target"), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(out / "link.zip"));
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(ExportCommands, ADestinationThroughALinkedFolderAnswersTheResolvedPath) {
  std::filesystem::create_directory(out / "real");
  std::filesystem::create_directory_symlink(out / "real", out / "via");
  answer((out / "via" / "a.json").string());
  const Json reply = invoke("save_text_export", Json{{"defaultPath", "murla.json"}, {"content", "{}"}});
  EXPECT_EQ(reply, ok(at("real") + "/a.json"));
  EXPECT_EQ(read_text(out / "real" / "a.json"), "{}");
}

TEST_F(ExportCommands, ARecordingsEntryThatCannotBeReadIsPassedOver) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) add_recording(name, name);
  const std::string first = std::filesystem::directory_iterator(recordings())->path().filename();
  murla::testing::UnreadableEntry unreadable(first);
  auto scan = collect_recordings(recordings());
  ASSERT_TRUE(scan) << scan.error().text;
  EXPECT_TRUE(unreadable.failed());
  std::set<std::string> names;
  for (const Recording& recording : scan->recordings) names.insert(recording.name);
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(names.count(first), 0u);
}

TEST_F(ExportCommands, RecordingsAboveTheLimitFailBeforeTheArchiveIsCreated) {
  // Sparse files: their sizes count, their blocks are never written.
  std::filesystem::create_directories(recordings());
  for (const char* name : {"a.wav", "b.wav"}) {
    write_text(recordings() / name, "");
    std::filesystem::resize_file(recordings() / name, kMaxAudioBytes / 2);
  }
  auto scan = collect_recordings(recordings());
  ASSERT_TRUE(scan) << scan.error().text;  // exactly 536,870,912 bytes
  EXPECT_EQ(scan->recordings.size(), 2u);

  add_recording("c.wav", "x");
  auto over = collect_recordings(recordings());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "导出音频内容超过大小上限");

  answer((out / "export.zip").string());
  EXPECT_EQ(invoke("save_full_export", archive_payload()), failed("导出音频内容超过大小上限"));
  EXPECT_EQ(dialogs_shown(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(ExportCommands, AFailedWriteRemovesThePartlyWrittenExport) {
  add_recording("big.wav", std::string(2 << 20, 'r'));
  struct Case {
    const char* command;
    Json payload;
    const char* name;
  };
  const Case cases[] = {
      {"save_text_export", Json{{"defaultPath", "murla.txt"}, {"content", std::string(2 << 20, 't')}}, "a.txt"},
      {"save_full_export", archive_payload(), "full.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    answer((out / c.name).string());
    Json reply;
    {
      FileSizeLimit limit;
      reply = invoke(c.command, c.payload);
    }
    EXPECT_EQ(reply, failed("File too large (os error 27)"));
    EXPECT_FALSE(std::filesystem::exists(out / c.name));
  }
}

TEST_F(ExportCommands, ArgumentErrorsOfThePayloadUseTheBridgesText) {
  struct Case {
    const char* command;
    const char* args;
    const char* reason;
  };
  const Case cases[] = {
      {"save_text_export", R"({})", "command save_text_export missing required key payload"},
      {"save_text_export", R"({"payload":null})", "invalid type: null, expected an object (TextExportPayload)"},
      // Only a record inside the payload may come as an array; the payload
      // itself must be an object for the bridge.
      {"save_text_export", R"({"payload":["a.json","x",null]})",
       "invalid type: array, expected an object (TextExportPayload)"},
      {"save_text_export", R"({"payload":{"defaultPath":"a.json"}})", "missing field `content`"},
      {"save_text_export", R"({"payload":{"defaultPath":"a.json","content":7}})",
       "invalid type: integer `7`, expected a string"},
      {"save_text_export", R"({"payload":{"defaultPath":"a.json","content":"","filters":[{"extensions":[]}]}})",
       "missing field `name`"},
      {"save_full_export", R"({"payload":{"defaultPath":"a.zip","files":"a.json"}})",
       "invalid type: string \"a.json\", expected a sequence"},
      {"save_full_export", R"({"payload":{"defaultPath":"a.zip","files":[["a.json"]]}})",
       "invalid length 1, expected an array of 2 fields (ExportFile)"},
      {"save_export_bundle", R"({"payload":{"files":[]}})", "missing field `defaultPath`"},
      {"save_export_bundle", R"({"payload":{"defaultPath":"a.zip","files":[{"name":true,"content":""}]}})",
       "invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(harness->invoke(c.command, c.args),
              failed(std::string("invalid args `payload` for command `") + c.command + "`: " + c.reason));
  }
  EXPECT_EQ(dialogs_shown(), 0u);
}

// The full export on an application whose event delivery the test takes
// over, to act between the entries.
struct FullExportBetweenEntries : OwnDataFolder {
  void SetUp() override {
    std::filesystem::create_directories(recordings());
    write_text(recordings() / "a.wav", "RIFF a");
  }
  Result<std::optional<std::string>> run(std::function<void(const Json&)> on_progress) {
    HookedApp app([&](std::string_view event, const Json& payload) {
      if (event == "export-progress") on_progress(payload);
    });
    app.scripted_dialogs().save_answers.push_back((out / "export.zip").string());
    FullExportPayload payload{"murla.zip", {{"a.json", "{}"}, {"b.csv", "x,y"}}};
    return save_full_export(app, payload, recordings());
  }
  TempDir out;
};

TEST_F(FullExportBetweenEntries, ARecordingThatCannotBeReadEndsTheExportAndRemovesIt) {
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* error;
  };
  const Case cases[] = {
      {"removed", [&] { std::filesystem::remove(recordings() / "a.wav"); },
       "读取音频失败 a.wav: No such file or directory (os error 2)"},
      {"replaced by a link",
       [&] {
         std::filesystem::remove(recordings() / "a.wav");
         std::filesystem::create_symlink(out / "other.wav", recordings() / "a.wav");
       },
       "读取音频失败 a.wav: Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(recordings() / "a.wav");
    write_text(recordings() / "a.wav", "RIFF a");
    write_text(out / "other.wav", "not ours");
    auto result = run([&](const Json& progress) {
      if (progress["current"] == 1) c.change();
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, c.error);
    EXPECT_FALSE(std::filesystem::exists(out / "export.zip"));
    EXPECT_EQ(read_text(out / "other.wav"), "not ours");
  }
}

TEST_F(FullExportBetweenEntries, AFailureThatEscapesTheWritingEndsTheExportAndRemovesIt) {
  auto result = run([&](const Json& progress) {
    EXPECT_FALSE(std::filesystem::is_empty(out.path()));  // the archive being written
    if (progress["current"] == 2) throw std::runtime_error("the event queue is gone");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "导出异常: the event queue is gone");
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

TEST_F(FullExportBetweenEntries, ARecordingThatGrowsAfterTheScanIsArchivedWhole) {
  auto result = run([&](const Json& progress) {
    if (progress["current"] == 1) write_text(recordings() / "a.wav", "RIFF a, and then some more");
  });
  ASSERT_TRUE(result) << result.error().text;
  const auto zip = read_zip(out / "export.zip");
  ASSERT_EQ(zip.entries.size(), 3u);
  EXPECT_EQ(zip.entries[2].name, "audio/a.wav");
  EXPECT_EQ(zip.entries[2].bytes, "RIFF a, and then some more");
}

TEST(TextExportLimitTest, ContentAboveTheLimitFailsBeforeTheDialog) {
  HookedApp app([](std::string_view, const Json&) {});
  TempDir out;
  app.scripted_dialogs().save_answers.push_back((out / "a.txt").string());
  TextExportPayload payload{"murla.txt", std::string(kMaxContentBytes + 1, 'x'), std::nullopt};
  auto result = save_text_export(app, payload);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "导出内容超过大小上限");
  EXPECT_TRUE(app.scripted_dialogs().saves.empty());
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

}  // namespace
}  // namespace murla::commands::export_
