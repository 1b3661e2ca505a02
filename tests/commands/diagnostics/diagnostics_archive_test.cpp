// The diagnostics archive: the request's limits, what the archive holds and
// how private it is, and copying it out.

#include "commands/diagnostics_archive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <regex>
#include <vector>

#include "diagnostics/diagnostic_log.h"
#include "support/command_test_support.h"
#include "support/export_test_support.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace murla::commands::diagnostics {
namespace {

namespace fs = std::filesystem;
using murla::testing::CommandHarness;
using murla::testing::failed;
using murla::testing::mode_of;
using murla::testing::read_text;
using murla::testing::read_zip;
using murla::testing::TempDir;
using murla::testing::write_text;

// The signature followed by plain text, which passes because the check looks at the leading bytes
// and doesn't decode the picture.
const std::string kPng = "\x89PNG\r\n\x1a\n-png-body";
const std::string kJpeg = "\xFF\xD8\xFF\xE0-jpeg-body";
const std::string kGif = "GIF89a-gif";
// The length is given because the bytes contain zeros; without it the string would end after the
// fifth byte. "WEBP" takes bytes 8 to 11, so the 11-byte cut used below loses its last letter.
const std::string kWebp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);

// Bytes travel as a JSON array of numbers. The loop variable is unsigned so that 0x89 becomes 137
// and not a negative number, which the reader would refuse as a u8. `size` can be set apart from
// the data to build a mismatch.
Json image(std::string_view type, const std::string& bytes, std::optional<std::uint64_t> size = std::nullopt) {
  Json data = Json::array();
  for (unsigned char c : bytes) data.push_back(c);
  return Json{{"name", "picked.bin"}, {"type", type}, {"size", size.value_or(bytes.size())}, {"data", data}};
}

// The images as a list, not a Json: a Json from {one Json} is that one with
// clang and an array of it with gcc.
Json request(std::string description, std::string_view occurrence, std::vector<Json> images = {}) {
  return Json{{"description", std::move(description)}, {"issueOccurrence", occurrence}, {"images", std::move(images)}};
}

// Works on its own copy, so a valid record can be varied in one field per case.
Json with(Json record, std::string_view key, Json value) {
  record[std::string(key)] = std::move(value);
  return record;
}

std::string check(const DiagnosticsZipRequest& request) {
  auto valid = validate_diagnostics_zip_request(request);
  return valid ? "ok" : valid.error().text;
}

// Reads first and validates second. The "read: " prefix shows which of the two steps refused, so a
// malformed record can't be mistaken for one that breaks a limit.
std::string check(const Json& data) {
  auto read = read_diagnostics_zip_request(data);
  if (!read) return "read: " + read.error().text;
  return check(*read);
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(DiagnosticsRequestTest, LimitsAreCheckedInOrder) {
  // Five images of 5 MiB each: every one passes its own checks, the fifth
  // takes the total past 20 MiB. (Built as records: as JSON the numbers
  // would take hundreds of megabytes.)
  std::vector<std::uint8_t> big(kPng.begin(), kPng.end());
  // Exactly the largest size for one picture; the four-picture request below shows that this size
  // itself is accepted.
  big.resize(kMaxImageBytes, 'x');
  DiagnosticsZipRequest five_big{"d", "older", {}};
  for (int i = 0; i < 5; ++i) five_big.images.push_back({"big.png", "image/png", big.size(), big});
  EXPECT_EQ(check(five_big), "诊断截图总大小超过上限");
  // Four pictures of 5 MiB make exactly 20 MiB, so the total limit is inclusive.
  five_big.images.pop_back();
  EXPECT_EQ(check(five_big), "ok");
  // Data and declared size grow together, so the two still agree and the picture limit is what
  // fails. The total is now over 20 MiB as well, yet the picture's error is reported: each picture
  // is checked before the total.
  five_big.images[1].data.push_back('x');
  five_big.images[1].size += 1;
  EXPECT_EQ(check(five_big), "诊断截图大小无效");

  // One more than allowed; the last row of the table passes with five.
  Json six = Json::array();
  for (int i = 0; i < 6; ++i) six.push_back(image("image/png", kPng));

  // The limits are tried from both sides: 8000 characters pass although they take 24,000 bytes,
  // and 8001 fail. The row with 8001 characters and a nonsense time has two faults and must report
  // the description, which fixes the order of those checks. Types and times are matched with case,
  // so "image/PNG" and "NOT_SURE" are refused.
  const std::pair<Json, std::string_view> cases[] = {
      {request(repeat("问", 8000), "today"), "ok"},
      {request(repeat("问", 8001), "today"), "问题描述超过长度上限"},
      {request("d", "not_sure"), "ok"},
      {request("d", "NOT_SURE"), "问题发生时间无效"},
      {request("d", ""), "问题发生时间无效"},
      {request(repeat("问", 8001), "nonsense"), "问题描述超过长度上限"},
      {request("d", "older", six), "诊断截图数量超过上限"},
      {request("d", "older", {image("image/png", kJpeg)}), "诊断截图类型或文件签名无效"},
      {request("d", "older", {image("image/PNG", kPng)}), "诊断截图类型或文件签名无效"},
      {request("d", "older", {image("image/webp", kWebp.substr(0, 11))}), "诊断截图类型或文件签名无效"},
      {request("d", "older", {image("image/png", kPng, kPng.size() + 1)}), "诊断截图大小无效"},
      {request("d", "older",
               {image("image/png", kPng), image("image/jpeg", kJpeg), image("image/jpg", kJpeg),
                image("image/gif", kGif), image("image/webp", kWebp)}),
       "ok"},
  };
  for (const auto& [data, expected] : cases) {
    // Twelve bytes are four whole three-byte characters, so the cut doesn't split one of the
    // repeated characters in the trace.
    SCOPED_TRACE(data["description"].get<std::string>().substr(0, 12) + " " + data["issueOccurrence"].dump());
    EXPECT_EQ(check(data), expected);
  }
}

TEST(DiagnosticsRequestTest, TheReaderTakesObjectsOrArraysAndNamesWhatIsWrong) {
  // Both records are given as arrays in field order. The error has no "read: " prefix, so reading
  // worked and validation refused the declared size of 10 against no data. That empty data has no
  // GIF signature either, so the size is checked before the signature.
  EXPECT_EQ(check(Json::array({"d", "today", Json::array({Json::array({"n", "image/gif", 10, Json::array()})})})),
            "诊断截图大小无效");
  // A number of the right kind but out of range, such as -1 for the size or 256 for a byte, is an
  // "invalid value"; the wrong kind of JSON is an "invalid type". Arrays must have the exact field
  // count, three for the request and four for a picture. An empty object names its first missing
  // field.
  const std::pair<Json, std::string_view> cases[] = {
      {Json::object(), "read: missing field `description`"},
      {Json{{"description", "d"}, {"issueOccurrence", "today"}}, "read: missing field `images`"},
      {request("d", "today", {{{"name", "n"}, {"type", "image/png"}, {"size", 1}}}), "read: missing field `data`"},
      {request("d", "today", {with(image("image/png", kPng), "size", -1)}),
       "read: invalid value: integer `-1`, expected u64"},
      {request("d", "today", {with(image("image/png", kPng), "data", {137, 256})}),
       "read: invalid value: integer `256`, expected u8"},
      {request("d", "today", {with(image("image/png", kPng), "data", {137, "P"})}),
       "read: invalid type: string \"P\", expected u8"},
      {Json("d"), "read: invalid type: string \"d\", expected an object or an array (DiagnosticsZipRequest)"},
      {Json::array({"d", "today"}), "read: invalid length 2, expected an array of 3 fields (DiagnosticsZipRequest)"},
      {request("d", "today", {5}), "read: invalid type: integer `5`, expected an object or an array (DiagImage)"},
      {request("d", "today", {Json::array({"n", "image/png", 1})}),
       "read: invalid length 3, expected an array of 4 fields (DiagImage)"},
      {request("d", "today", {with(image("image/png", kPng), "size", "1")}),
       "read: invalid type: string \"1\", expected u64"},
      {request("d", "today", {with(image("image/png", kPng), "data", "iVBOR")}),
       "read: invalid type: string \"iVBOR\", expected a sequence"},
      {request("d", "today", {with(image("image/png", kPng), "type", nullptr)}),
       "read: invalid type: null, expected a string"},
  };
  // The dump is cut to 120 bytes to keep a failure message short.
  for (const auto& [data, expected] : cases) EXPECT_EQ(check(data), expected) << data.dump().substr(0, 120);
}

// A fixed local zone (UTC+8), a clean log folder and the command harness.
class ArchiveTest : public ::testing::Test {
 protected:
  // In a POSIX TZ string the offset counts west of UTC, so -8 means eight hours ahead. tzset makes
  // the C library take up the change.
  void SetUp() override {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    // The log folder isn't part of the harness's temporary directory, so files from an earlier
    // test would end up in this test's archive if they stayed.
    fs::remove_all(logs);
    fs::create_directories(logs);
  }
  // The variable belongs to the whole process, so it is removed again for the tests that follow.
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }

  // The archive made by the command, or a failure of the test.
  fs::path create(const Json& data) {
    const Json reply = harness.invoke_with("create_diagnostics_zip", Json{{"data", data}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    // An empty path lets the test run on after a refused command; the expectation above has
    // already recorded the reply.
    return reply["ok"] == true ? fs::path(reply["value"].get<std::string>()) : fs::path();
  }

  // Not created here, so tests can check whether the command made the folder and with which mode.
  fs::path diagnostics() const { return harness.tmp / "data" / "diagnostics"; }

  const fs::path logs = murla::diagnostics::log_dir();
  CommandHarness harness;
};

TEST_F(ArchiveTest, TheArchiveHoldsItsEntriesInOrderPrivately) {
  // The years 2999 and 2000 keep the entries in a known order whatever the day of the run. The
  // second line has no module tag, which the timeline must fill in.
  const std::string current = "[2999-01-01 00:00:00.000] [error] [net] lost\n[2999-01-01 00:00:01.000] [info] back\n";
  const std::string second = "[2000-01-01 00:00:00.000] [warn] [audio] old\n";
  write_text(logs / "murla.log", current);
  write_text(logs / "murla.2.log", second);
  ASSERT_TRUE(harness.store->set("theme", Json("dark")));
  // Stored so that its absence from settings.json below means something: the server address must
  // not get into the archive.
  ASSERT_TRUE(harness.store->set("backendBaseUrl", Json("https://team.example")));

  const fs::path path =
      create(request("粘贴失败\n第二行", "older", {image("image/jpeg", kJpeg), image("image/png", kPng)}));
  EXPECT_EQ(path.parent_path(), diagnostics());
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(diagnostics-\d{8}-\d{6}-\d{3}\.zip)"))) << path;
  // The folder is open to its owner alone, and the archive can be read and written by its owner
  // alone.
  EXPECT_EQ(mode_of(diagnostics()), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(diagnostics()), fs::directory_iterator()), 1)
      << "only the archive, no temporary file";

  const auto zip = read_zip(path);
  ASSERT_TRUE(zip.opened);
  // The order matters to this test as well, since the checks below pick entries by position.
  // Pictures are numbered from 1 in request order, and the extension comes from the declared type,
  // not from the sent name "picked.bin".
  EXPECT_EQ(zip.names(),
            (std::vector<std::string>{"manifest.json", "settings.json", "logs/murla.log", "logs/murla.2.log",
                                      "images/screenshot-1.jpg", "images/screenshot-2.png", "timeline.json"}));
  // 8 is the number of the deflate method in the zip format.
  for (const auto& entry : zip.entries) EXPECT_EQ(entry.method, 8u) << entry.name << " is deflated";

  const Json manifest = Json::parse(zip.entries[0].bytes);
  EXPECT_EQ(manifest["description"], "粘贴失败\n第二行");
  EXPECT_TRUE(std::regex_match(manifest["generatedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
  // The whole text is compared, key order and indentation included. The creation time changes from
  // run to run, so it is taken from the parsed manifest and put back in.
  EXPECT_EQ(zip.entries[0].bytes,
            "{\n"
            "  \"appVersion\": \"0.0.77\",\n"
            "  \"description\": \"粘贴失败\\n第二行\",\n"
            "  \"generatedAt\": " +
                manifest["generatedAt"].dump() +
                ",\n"
                "  \"imageCount\": 2,\n"
                "  \"issueOccurrence\": \"older\",\n"
                "  \"platform\": \"macos\"\n"
                "}");
  // Settings that were not stored still appear: most as null, audioRetentionDays as 0 and
  // autoLaunch as false. The list of keys is fixed, so a new setting doesn't get into the archive
  // by itself.
  EXPECT_EQ(zip.entries[1].bytes,
            "{\n"
            "  \"aiEnabled\": null,\n"
            "  \"audioRetentionDays\": 0,\n"
            "  \"autoLaunch\": false,\n"
            "  \"logRetentionDays\": null,\n"
            "  \"server.language\": null,\n"
            "  \"theme\": \"dark\",\n"
            "  \"voiceTriggerKey\": null,\n"
            "  \"voiceTriggerSetupVersion\": null\n"
            "}");
  // Log files go in byte for byte; the parsed form is used for the timeline.
  EXPECT_EQ(zip.entries[2].bytes, current);
  EXPECT_EQ(zip.entries[3].bytes, second);
  EXPECT_EQ(zip.entries[4].bytes, kJpeg);
  EXPECT_EQ(zip.entries[5].bytes, kPng);
  // Entries of both files are merged with the newest first, so the second line of the current log
  // leads. A missing module becomes "unknown". The keys keep the order ts, level, module, title,
  // unlike the sorted keys of the manifest.
  EXPECT_EQ(zip.entries[6].bytes,
            "[\n"
            "  {\n"
            "    \"ts\": \"2999-01-01 00:00:01.000\",\n"
            "    \"level\": \"info\",\n"
            "    \"module\": \"unknown\",\n"
            "    \"title\": \"back\"\n"
            "  },\n"
            "  {\n"
            "    \"ts\": \"2999-01-01 00:00:00.000\",\n"
            "    \"level\": \"error\",\n"
            "    \"module\": \"net\",\n"
            "    \"title\": \"lost\"\n"
            "  },\n"
            "  {\n"
            "    \"ts\": \"2000-01-01 00:00:00.000\",\n"
            "    \"level\": \"warn\",\n"
            "    \"module\": \"audio\",\n"
            "    \"title\": \"old\"\n"
            "  }\n"
            "]");

  // The settings command and the archive must give the same values, so what a caller reads there
  // is what gets packed.
  EXPECT_EQ(harness.invoke("collect_settings")["value"], Json::parse(zip.entries[1].bytes));
}

TEST_F(ArchiveTest, ALinkPlantedInTheLogFolderDoesNotCarryItsTargetIntoTheArchive) {
  TempDir elsewhere;
  write_text(elsewhere / "notes.txt", "[2999-01-01 00:00:00.000] [info] private notes\n");
  write_text(logs / "murla.log", "[2999-01-01 00:00:01.000] [info] the log\n");
  fs::create_symlink(elsewhere / "notes.txt", logs / "murla.3.log");
  const auto zip = read_zip(create(request("d", "older")));
  ASSERT_TRUE(zip.opened);
  EXPECT_EQ(zip.names(),
            (std::vector<std::string>{"manifest.json", "settings.json", "logs/murla.log", "timeline.json"}));
  // Every entry is searched, not just the logs, because the timeline is built from log text and
  // could carry the linked file's line too.
  for (const auto& entry : zip.entries) EXPECT_EQ(entry.bytes.find("private notes"), std::string::npos) << entry.name;
}

TEST_F(ArchiveTest, WithoutLogsTheTimelineIsEmpty) {
  // The folder itself is removed, not just emptied, so the command has to cope with a missing
  // directory.
  fs::remove_all(logs);
  const auto zip = read_zip(create(request("d", "within_1h", {image("image/gif", kGif)})));
  EXPECT_EQ(zip.names(),
            (std::vector<std::string>{"manifest.json", "settings.json", "images/screenshot-1.gif", "timeline.json"}));
  // The timeline entry is written even with nothing in it, as an empty array.
  EXPECT_EQ(zip.entries.back().bytes, "[]");
}

TEST_F(ArchiveTest, TheTimelineHoldsTheNewest500OfTheWindowNewestFirst) {
  std::string text = "[2000-01-01 00:00:00.000] [error] [m] outside the window\n";
  for (int i = 0; i < 600; ++i) {
    char line[80];
    // One entry per second: i = 75 is stamped 00:01:15. The number in the title then shows which
    // entries were kept.
    std::snprintf(line, sizeof line, "[2999-01-01 00:%02d:%02d.000] [info] [m] entry %d\n", i / 60, i % 60, i);
    text += line;
  }
  write_text(logs / "murla.log", text);
  const auto zip = read_zip(create(request("d", "today")));
  const Json timeline = Json::parse(zip.entries.back().bytes);
  ASSERT_EQ(timeline.size(), 500u);
  EXPECT_EQ(timeline.front()["title"], "entry 599");
  // 600 entries numbered from 0, cut to the newest 500, leave 599 down to 100.
  EXPECT_EQ(timeline.back()["title"], "entry 100");
}

TEST_F(ArchiveTest, RefusalsLeaveNothingOnDisk) {
  EXPECT_EQ(harness.invoke_with("create_diagnostics_zip", Json{{"data", request("d", "sometime")}}),
            failed("问题发生时间无效"));
  // The request is checked before anything is created, so a refusal doesn't even leave the folder
  // behind.
  EXPECT_FALSE(fs::exists(diagnostics()));

  TempDir elsewhere;
  // A link in the folder's place would send the archive elsewhere; the command must refuse it and
  // write nothing to the link's target.
  fs::create_directory_symlink(elsewhere.path(), diagnostics());
  EXPECT_EQ(harness.invoke_with("create_diagnostics_zip", Json{{"data", request("d", "today")}}),
            failed("诊断目录不能是符号链接"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(ArchiveTest, AnArchiveThatFailsToBeWrittenLeavesNoFile) {
  // The noise starts with the PNG signature so that the request passes its checks. It grows to 3 ×
  // 524,288 bytes, which is 1.5 MiB, and random bytes hardly shrink, so the archive is sure to
  // pass the 1 MiB limit while it is being written.
  std::string noise = kPng;
  std::mt19937 random(3);
  while (noise.size() < std::size_t{3} * (1 << 19)) noise += static_cast<char>(random());
  const Json data = request("d", "today", {image("image/png", noise)});
  {
    // The limit lasts until the end of this block, so the second attempt below runs without it.
    const murla::testing::FileSizeLimit limit;  // writes past 1 MiB fail
    EXPECT_EQ(harness.invoke_with("create_diagnostics_zip", Json{{"data", data}}),
              failed("File too large (os error 27)"));
  }
  EXPECT_TRUE(fs::is_empty(diagnostics()));
  // The same request succeeds once the limit is gone, so the failure was due to writing and not to
  // the content. With no logs, entry 2 follows the manifest and the settings and is the picture.
  EXPECT_EQ(read_zip(create(data)).entries.at(2).bytes, noise);
}

TEST_F(ArchiveTest, OnlyZipArchivesOfTheFolderAreCopiedOut) {
  const fs::path archive = create(request("d", "today"));
  TempDir out;
  const auto copy = [&](const fs::path& source, const fs::path& destination) {
    return harness.invoke_with("copy_diagnostics_zip",
                               Json{{"source", source.string()}, {"destination", destination.string()}});
  };

  // An existing file at the destination is replaced, not refused.
  write_text(out / "old.zip", "an older file of that name");
  EXPECT_EQ(copy(archive, out / "old.zip"), murla::testing::ok(nullptr));
  EXPECT_EQ(read_text(out / "old.zip"), read_text(archive));

  // Relative parts and links inside the folder are resolved first.
  EXPECT_EQ(copy(diagnostics() / ".." / "diagnostics" / archive.filename(), out / "b.zip"),
            murla::testing::ok(nullptr));

  // The link sits in the folder and ends in .zip but leads outside it, so it is judged by its
  // target. The other two files really are in the folder and fail on their extension, which is
  // matched with case.
  write_text(out / "outside.zip", "not an archive of ours");
  fs::create_symlink(out / "outside.zip", diagnostics() / "link.zip");
  fs::copy_file(archive, diagnostics() / "upper.ZIP");
  write_text(diagnostics() / "notes.txt", "text");
  // All the copies run while this array is being built; the loop afterwards just compares the
  // replies.
  const std::pair<Json, Json> cases[] = {
      {copy(out / "outside.zip", out / "c.zip"), failed("诊断包来源无效")},
      {copy(diagnostics() / "link.zip", out / "c.zip"), failed("诊断包来源无效")},
      {copy(diagnostics() / "upper.ZIP", out / "c.zip"), failed("诊断包来源无效")},
      {copy(diagnostics() / "notes.txt", out / "c.zip"), failed("诊断包来源无效")},
      {copy(diagnostics(), out / "c.zip"), failed("诊断包来源无效")},
      {copy(archive, out / "c.Zip"), failed("诊断包必须保存为 ZIP 文件")},
      {copy(archive, out / "c"), failed("诊断包必须保存为 ZIP 文件")},
      {copy(diagnostics() / "missing.zip", out / "c.zip"),
       failed("诊断包不存在: No such file or directory (os error 2)")},
      {copy(archive, out / "no-such-folder" / "c.zip"), Json()},
  };
  for (const auto& [reply, expected] : cases) {
    // A null expectation marks the row whose text ends in a system message; there the fixed start
    // of the error is enough.
    if (expected.is_null()) {
      EXPECT_EQ(reply["ok"], false);
      EXPECT_TRUE(reply["error"].get<std::string>().starts_with("保存诊断包失败: ")) << reply.dump();
    } else {
      EXPECT_EQ(reply, expected);
    }
  }
  // Checked after all the refused copies, so none of them may have left a file under either name.
  EXPECT_FALSE(fs::exists(out / "c.zip"));
  EXPECT_FALSE(fs::exists(out / "c.Zip"));
}

}  // namespace
}  // namespace murla::commands::diagnostics
