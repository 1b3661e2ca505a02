// The diagnostics preview over fixture logs: the occurrence windows, the
// counts and the timeline, and the command as a page calls it.

#include "commands/diagnostics_preview.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "diagnostics/diagnostic_log.h"
#include "support/command_test_support.h"
#include "support/export_test_support.h"
#include "support/temp_dir.h"

namespace murla::commands::diagnostics {
namespace {

namespace fs = std::filesystem;
using murla::testing::TempDir;
using murla::testing::write_text;

// Local time is UTC+8 without daylight saving, so that local and UTC dates
// differ and every cutoff is computed in the local zone.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }

  // A local time of the zone above, with milliseconds.
  // NOLINTNEXTLINE(readability-function-size): the seven fields of a calendar time
  static Clock::time_point local(int year, int month, int day, int hour, int minute, int second, int millis = 0) {
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour - 8;
    utc.tm_min = minute;
    utc.tm_sec = second;
    return Clock::from_time_t(::timegm(&utc)) + std::chrono::milliseconds(millis);
  }
};

// murla.1.log is the generation rotated away; murla.log holds the newest
// lines. The files are read newest first and the entries sorted by time.
class PreviewWindowTest : public LocalZone {
 protected:
  void SetUp() override {
    LocalZone::SetUp();
    write_text(logs / "murla.1.log",
               "[2026-03-08 23:59:59.999] [ERROR] [net] two days ago\n"
               "[2026-03-09 00:00:00.000] [warn] [audio] yesterday midnight\n"
               "[2026-03-09 18:00:00.000] [paste-diag] inserted bytes=3\n"
               "[2026-03-10 00:00:00.000] [info] [audio] today midnight\n"
               "[2026-03-10 08:59:59.000] [info] [net] before the hour\n");
    write_text(logs / "murla.log",
               "[2026-03-10 09:00:00.000] [error] [net] on the hour\n"
               "[2026-03-10 09:49:59.999] [WARNING] [ui] just before\n"
               "not a log line\n"
               "[2026-03-10 09:50:00.000] [error] [net] ten minutes ago\n"
               "[2026-03-10 09:59:00.000] [warn-diag] not a warning\n");
  }

  Json preview(std::string_view occurrence) {
    auto result = get_diagnostics_preview(Json{{"issueOccurrence", occurrence}}, logs.path(), now);
    EXPECT_TRUE(result) << result.error().text;
    return result ? result.value() : Json();
  }

  TempDir logs;
  const Clock::time_point now = local(2026, 3, 10, 10, 0, 0, 500);
};

TEST_F(PreviewWindowTest, EachOccurrenceKeepsItsWindowAcrossTheRotatedFile) {
  struct Case {
    std::string_view occurrence;
    std::string_view label;
    std::size_t kept;
    std::size_t errors;
    std::size_t warnings;
    std::string_view range_start;
  };
  const Case cases[] = {
      {"just_now", "刚刚发生", 2, 1, 0, "2026-03-10 09:50:00.000"},
      {"within_1h", "1 小时内", 4, 2, 1, "2026-03-10 09:00:00.000"},
      {"today", "今天", 6, 2, 1, "2026-03-10 00:00:00.000"},
      {"yesterday", "昨天", 8, 2, 2, "2026-03-09 00:00:00.000"},
      {"older", "更早", 9, 3, 2, "2026-03-08 23:59:59.999"},
      {"not_sure", "不确定", 9, 3, 2, "2026-03-08 23:59:59.999"},
      {"", "不确定", 9, 3, 2, "2026-03-08 23:59:59.999"},
      {"JUST_NOW", "不确定", 9, 3, 2, "2026-03-08 23:59:59.999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.occurrence);
    const Json p = preview(c.occurrence);
    EXPECT_EQ(p["issueWindowLabel"], c.label);
    EXPECT_EQ(p["filesScanned"], 2);
    EXPECT_EQ(p["totalRawEvents"], 9);
    EXPECT_EQ(p["totalTimelineEntries"], c.kept);
    EXPECT_EQ(p["timeline"].size(), c.kept);
    EXPECT_EQ(p["summary"]["errors"], c.errors);
    EXPECT_EQ(p["summary"]["warnings"], c.warnings);
    EXPECT_EQ(p["rangeStart"], c.range_start);
    EXPECT_EQ(p["rangeEnd"], "2026-03-10 09:59:00.000");
    EXPECT_EQ(p["summary"]["lastError"]["title"], "ten minutes ago");
  }
}

TEST_F(PreviewWindowTest, TheWholePreviewOfTheLastTenMinutes) {
  const Json expected = {
      {"generatedAt", "2026-03-10 10:00:00"},
      {"retentionDays", 7},
      {"filesScanned", 2},
      {"totalRawEvents", 9},
      {"totalTimelineEntries", 2},
      {"issueWindowLabel", "刚刚发生"},
      {"rangeStart", "2026-03-10 09:50:00.000"},
      {"rangeEnd", "2026-03-10 09:59:00.000"},
      {"systemInfo", {{"platform", "macos"}, {"appVersion", "0.0.77"}, {"webviewVersion", "WKWebView"}}},
      {"summary",
       {{"errors", 1},
        {"warnings", 0},
        {"modules", Json::array({{{"module", "net"}, {"count", 1}}, {{"module", "unknown"}, {"count", 1}}})},
        {"lastError",
         {{"ts", "2026-03-10 09:50:00.000"}, {"level", "error"}, {"module", "net"}, {"title", "ten minutes ago"}}}}},
      {"timeline",
       Json::array({
           {{"ts", "2026-03-10 09:50:00.000"}, {"level", "error"}, {"module", "net"}, {"title", "ten minutes ago"}},
           {{"ts", "2026-03-10 09:59:00.000"},
            {"level", "warn-diag"},
            {"module", "unknown"},
            {"title", "not a warning"}},
       })},
  };
  EXPECT_EQ(preview("just_now"), expected);
}

TEST_F(PreviewWindowTest, ModulesAreCountedOverTheWholeWindowHighestFirst) {
  const Json modules = preview("older")["summary"]["modules"];
  EXPECT_EQ(modules, Json::array({{{"module", "net"}, {"count", 4}},
                                  {{"module", "audio"}, {"count", 2}},
                                  {{"module", "unknown"}, {"count", 2}},
                                  {{"module", "ui"}, {"count", 1}}}));
}

TEST_F(LocalZone, TheTimelineHoldsTheNewest200WhileTheCountsCoverAll) {
  TempDir logs;
  std::string text;
  for (int i = 0; i < 250; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "[2026-03-10 09:%02d:%02d.000] [%s] [m%d] entry %d\n", i / 60, i % 60,
                  i % 5 == 0 ? "error" : "warn", i % 3, i);
    text += line;
  }
  write_text(logs / "murla.log", text);
  auto result = get_diagnostics_preview(Json{{"issueOccurrence", "today"}}, logs.path(), local(2026, 3, 10, 10, 0, 0));
  ASSERT_TRUE(result) << result.error().text;
  const Json& p = result.value();
  EXPECT_EQ(p["totalTimelineEntries"], 200);
  ASSERT_EQ(p["timeline"].size(), 200u);
  EXPECT_EQ(p["timeline"].front()["title"], "entry 50");
  EXPECT_EQ(p["timeline"].back()["title"], "entry 249");
  EXPECT_EQ(p["summary"]["errors"], 50);
  EXPECT_EQ(p["summary"]["warnings"], 200);
  std::size_t counted = 0;
  for (const Json& m : p["summary"]["modules"]) counted += m["count"].get<std::size_t>();
  EXPECT_EQ(counted, 250u);
  EXPECT_EQ(p["rangeStart"], "2026-03-10 09:00:00.000");
}

TEST_F(LocalZone, CutoffsAreLocalTimeAndYesterdayKeepsToday) {
  const auto now = local(2026, 3, 1, 0, 5, 0);  // five past midnight on the first of the month
  EXPECT_EQ(occurrence_cutoff("just_now", now), "2026-02-28 23:55:00");
  EXPECT_EQ(occurrence_cutoff("within_1h", now), "2026-02-28 23:05:00");
  EXPECT_EQ(occurrence_cutoff("today", now), "2026-03-01 00:00:00");
  EXPECT_EQ(occurrence_cutoff("yesterday", now), "2026-02-28 00:00:00");
  EXPECT_EQ(occurrence_cutoff("older", now), std::nullopt);

  std::vector<TimelineEntry> entries;
  for (const char* ts : {"2026-02-27 23:59:59.999", "2026-02-28 00:00:00", "2026-03-01 00:04:59.000"}) {
    entries.push_back({ts, "info", "m", "t", {}, {}});
  }
  const auto kept = filter_entries_by_occurrence(entries, "yesterday", now);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].ts, "2026-02-28 00:00:00");
  EXPECT_EQ(kept[1].ts, "2026-03-01 00:04:59.000");
}

TEST(PreviewRequestTest, TheRequestIsReadAsARecord) {
  TempDir logs;
  const auto now = Clock::now();
  EXPECT_TRUE(get_diagnostics_preview(Json{{"issueOccurrence", "today"}, {"extra", 1}}, logs.path(), now));
  EXPECT_TRUE(get_diagnostics_preview(Json::array({"today"}), logs.path(), now));
  const std::pair<Json, std::string_view> refused[] = {
      {Json::object(), "missing field `issueOccurrence`"},
      {Json{{"issueOccurrence", 5}}, "invalid type: integer `5`, expected a string"},
      {Json("today"), "invalid type: string \"today\", expected an object or an array (PreviewRequest)"},
      {Json::array(), "invalid length 0, expected an array of 1 fields (PreviewRequest)"},
  };
  for (const auto& [data, text] : refused) {
    auto result = get_diagnostics_preview(data, logs.path(), now);
    ASSERT_FALSE(result) << data.dump();
    EXPECT_EQ(result.error().text, text);
  }
}

// Through the command bridge, over the data folder's log as the program
// writes it: only its own tagged lines, so every entry has module "unknown".
TEST(PreviewCommandTest, TheProgramsOwnLinesHaveNoErrorsAndOneModule) {
  fs::remove_all(murla::diagnostics::log_dir());
  murla::testing::CommandHarness harness;
  const Json empty = harness.invoke("get_diagnostics_preview", R"({"data":{"issueOccurrence":"just_now"}})");
  ASSERT_EQ(empty["ok"], true) << empty.dump();
  EXPECT_EQ(empty["value"]["filesScanned"], 0);
  EXPECT_EQ(empty["value"]["totalRawEvents"], 0);
  EXPECT_EQ(empty["value"]["timeline"], Json::array());
  EXPECT_EQ(empty["value"]["summary"], Json({{"errors", 0}, {"warnings", 0}, {"modules", Json::array()}}));
  EXPECT_FALSE(empty["value"].contains("rangeStart"));
  EXPECT_FALSE(empty["value"].contains("rangeEnd"));

  for (int i = 0; i < 3; ++i) murla::diagnostics::write_log_line("[paste-diag] inserted bytes=" + std::to_string(i));
  const Json p = harness.invoke("get_diagnostics_preview", R"({"data":{"issueOccurrence":"just_now"}})");
  ASSERT_EQ(p["ok"], true) << p.dump();
  EXPECT_EQ(p["value"]["filesScanned"], 1);
  EXPECT_EQ(p["value"]["summary"]["errors"], 0);
  EXPECT_EQ(p["value"]["summary"]["warnings"], 0);
  EXPECT_EQ(p["value"]["summary"]["modules"], Json::array({{{"module", "unknown"}, {"count", 3}}}));
  EXPECT_FALSE(p["value"]["summary"].contains("lastError"));
  EXPECT_EQ(p["value"]["timeline"].back()["level"], "paste-diag");

  EXPECT_EQ(harness.invoke("get_diagnostics_preview", R"({"data":{}})"),
            murla::testing::failed("missing field `issueOccurrence`"));
}

}  // namespace
}  // namespace murla::commands::diagnostics
