// The dictation history: stored rows, list order, search, favourites, paging,
// delete and patch, and the usage totals they keep, on a real database file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/history.h"
#include "storage/storage.h"
#include "store_test_support.h"
#include "support/nested_json.h"
#include "support/temp_dir.h"

namespace murla::storage {
namespace {

namespace fs = std::filesystem;
using murla::testing::open_or_fail;
using murla::testing::RawDb;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

Json J(std::string_view text) { return Json::parse(text); }

constexpr const char* kUniqueId = "UNIQUE constraint failed: history_records.id";
constexpr const char* kRowColumns =
    "SELECT id||'|'||list_order||'|'||timestamp||'|'||favorite||'|'||char_count||'|'||quote(duration_sec)||'|'||"
    "is_empty||'|'||quote(app_id)||'|'||quote(app_name)||'|'||quote(audio_file_path)||'|'||raw_json "
    "FROM history_records";

class HistoryTest : public murla::testing::StoreFixture {
 protected:
  std::string stats_text() { return raw().one("SELECT value_json FROM app_settings WHERE key = 'stats'"); }
  void set_stats_text(std::string_view text) {
    raw().exec("UPDATE app_settings SET value_json = " + RawDb::quote(text) + " WHERE key = 'stats'");
  }

  // "id|list_order" of every row, by position.
  std::vector<std::string> positions() {
    return raw().rows("SELECT id||'|'||list_order FROM history_records ORDER BY list_order, id");
  }

  void add(std::string_view record_text) {
    const auto added = store_->history_add(J(record_text));
    ASSERT_TRUE(added.ok()) << record_text << ": " << added.error().text();
  }

  // The ids of a listing (the compact text for a record that has no string id).
  static std::vector<std::string> ids(const std::vector<Json>& records) {
    std::vector<std::string> out;
    for (const Json& record : records) {
      if (record.is_object() && record.contains("id") && record["id"].is_string()) {
        out.push_back(record["id"].get<std::string>());
      } else {
        out.push_back(compact_json(record));
      }
    }
    return out;
  }

  std::vector<std::string> list_ids(std::optional<std::string_view> keyword = std::nullopt, bool favorite_only = false,
                                    std::optional<std::int64_t> limit = std::nullopt,
                                    std::optional<std::int64_t> offset = std::nullopt) {
    return ids(store_->history_list(keyword, favorite_only, limit, offset));
  }

  // A second connection holds the write lock until the returned guard ends.
  struct WriteLock {
    explicit WriteLock(const fs::path& path) : db(path) { db.exec("BEGIN IMMEDIATE"); }
    ~WriteLock() { db.exec("ROLLBACK"); }
    RawDb db;
  };
};

// --- order ---------------------------------------------------------------------

TEST_F(HistoryTest, NewestFirstAndDeletingClosesTheGap) {
  add(R"({"id":"A"})");
  add(R"({"id":"B"})");
  add(R"({"id":"C"})");
  EXPECT_THAT(list_ids(), ElementsAre("C", "B", "A"));
  EXPECT_THAT(positions(), ElementsAre("C|0", "B|1", "A|2"));

  ASSERT_TRUE(store_->history_delete("B").ok());
  EXPECT_THAT(list_ids(), ElementsAre("C", "A"));
  EXPECT_THAT(positions(), ElementsAre("C|0", "A|1"));

  // The history is the same table as the collection "history".
  EXPECT_EQ(compact_json(store_->get("history")), R"([{"id":"C"},{"id":"A"}])");
}

// --- the stored row ------------------------------------------------------------

TEST_F(HistoryTest, ColumnsAreTakenFromTheRecordsMembers) {
  struct Case {
    const char* name;
    const char* record;
    const char* row;    // see kRowColumns
    const char* stats;  // from zero totals
  };
  const Case cases[] = {
      {"every column",
       R"({"timestamp":1700000000123,"id":"r1","charCount":12,"durationSec":2.5,"favorite":true,"isEmpty":false,)"
       R"("appName":"Notes","appId":"com.example.notes","audioFilePath":"/a/r1.wav","llmText":"b\"q\\\n 你好"})",
       R"(r1|0|1700000000123|1|12|2.5|0|'com.example.notes'|'Notes'|'/a/r1.wav'|)"
       R"({"appId":"com.example.notes","appName":"Notes","audioFilePath":"/a/r1.wav","charCount":12,)"
       R"("durationSec":2.5,"favorite":true,"id":"r1","isEmpty":false,"llmText":"b\"q\\\n 你好","timestamp":1700000000123})",
       R"({"totalChars":12,"totalDurationSec":2.5})"},
      {"a fraction is not an integer", R"({"id":"r","charCount":12.5})",
       R"(r|0|0|0|0|0.0|0|NULL|NULL|NULL|{"charCount":12.5,"id":"r"})", R"({"totalChars":0,"totalDurationSec":0.0})"},
      {"nor is 12.0", R"({"id":"r","charCount":12.0,"timestamp":1e3})",
       R"(r|0|0|0|0|0.0|0|NULL|NULL|NULL|{"charCount":12.0,"id":"r","timestamp":1000.0})",
       R"({"totalChars":0,"totalDurationSec":0.0})"},
      {"an integer duration is a real", R"({"id":"r","durationSec":3})",
       R"(r|0|0|0|0|3.0|0|NULL|NULL|NULL|{"durationSec":3,"id":"r"})", R"({"totalChars":0,"totalDurationSec":3.0})"},
      {"a duration in a string is nothing", R"({"id":"r","durationSec":"3","charCount":"7"})",
       R"(r|0|0|0|0|0.0|0|NULL|NULL|NULL|{"charCount":"7","durationSec":"3","id":"r"})",
       R"({"totalChars":0,"totalDurationSec":0.0})"},
      {"flags and texts of other types", R"({"id":"r","favorite":"true","isEmpty":true,"appId":5,"appName":null})",
       R"(r|0|0|0|0|0.0|1|NULL|NULL|NULL|{"appId":5,"appName":null,"favorite":"true","id":"r","isEmpty":true})",
       R"({"totalChars":0,"totalDurationSec":0.0})"},
      {"an integer above the signed range", R"({"id":"r","charCount":9223372036854775808})",
       R"(r|0|0|0|0|0.0|0|NULL|NULL|NULL|{"charCount":9223372036854775808,"id":"r"})",
       R"({"totalChars":0,"totalDurationSec":0.0})"},
      {"an id that is not a string", R"({"id":7,"charCount":2})",
       R"(unknown|0|0|0|2|0.0|0|NULL|NULL|NULL|{"charCount":2,"id":7})", R"({"totalChars":2,"totalDurationSec":0.0})"},
      {"an empty id is an id", R"({"id":""})", R"(|0|0|0|0|0.0|0|NULL|NULL|NULL|{"id":""})",
       R"({"totalChars":0,"totalDurationSec":0.0})"},
      {"null", "null", "unknown|0|0|0|0|0.0|0|NULL|NULL|NULL|null", R"({"totalChars":0,"totalDurationSec":0.0})"},
      {"an array", R"([{"charCount":4}])", R"(unknown|0|0|0|0|0.0|0|NULL|NULL|NULL|[{"charCount":4}])",
       R"({"totalChars":0,"totalDurationSec":0.0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    raw().exec("DELETE FROM history_records; DELETE FROM app_settings WHERE key = 'stats';");
    add(c.record);
    EXPECT_THAT(raw().rows(kRowColumns), ElementsAre(c.row));
    // A missing "stats" row counts as zero totals.
    EXPECT_EQ(stats_text(), c.stats);
  }
}

// --- adding an id twice ------------------------------------------------------------

TEST_F(HistoryTest, ReAddingAStoredIdFailsAndChangesNothing) {
  add(R"({"id":"a","charCount":5,"durationSec":1.5,"llmText":"first"})");
  add(R"({"id":"b","charCount":1})");
  const std::string before = stats_text();
  EXPECT_EQ(before, R"({"totalChars":6,"totalDurationSec":1.5})");

  const auto again = store_->history_add(J(R"({"id":"a","charCount":7,"llmText":"second"})"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), kUniqueId);
  // The shift is undone with the failed insert: the positions have no gap.
  EXPECT_THAT(positions(), ElementsAre("b|0", "a|1"));
  EXPECT_EQ(raw().one("SELECT raw_json FROM history_records WHERE id = 'a'"),
            R"({"charCount":5,"durationSec":1.5,"id":"a","llmText":"first"})");
  EXPECT_EQ(stats_text(), before);
}

TEST_F(HistoryTest, TwoRecordsWithoutIdShareTheIdUnknown) {
  add(R"({"id":"x","charCount":1})");
  add(R"({"charCount":3})");
  const auto second = store_->history_add(J(R"({"charCount":4})"));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(), kUniqueId);
  EXPECT_THAT(positions(), ElementsAre("unknown|0", "x|1"));
  EXPECT_THAT(list_ids(), ElementsAre(R"({"charCount":3})", "x"));
  EXPECT_EQ(stats_text(), R"({"totalChars":4,"totalDurationSec":0.0})");
}

// --- search --------------------------------------------------------------------

TEST_F(HistoryTest, KeywordsAreFoundInTheStoredText) {
  add(R"({"id":"r1","llmText":"Hello world"})");
  add(R"({"id":"r2","llmText":"say HELLO"})");
  add(R"({"id":"r3","llmText":"100% sure"})");
  add(R"({"id":"r4","llmText":"snake_case"})");
  add(R"({"id":"r5","asrText":"ärger"})");
  add(R"({"id":"r6","asrText":"Ärger"})");
  add(R"({"id":"r7","llmText":"C:\\temp"})");
  add(R"({"id":"r8","llmText":"他说“你好”"})");
  add("42");

  struct Case {
    const char* keyword;
    std::vector<std::string> expected;  // newest first
  };
  const std::vector<std::string> everything{"42", "r8", "r7", "r6", "r5", "r4", "r3", "r2", "r1"};
  const Case cases[] = {
      // Trimmed, and matched in any case of ASCII letters.
      {"  Hello  ", {"r2", "r1"}},
      {"\u3000\thello\u00a0\n", {"r2", "r1"}},
      {"HELLO WORLD", {"r1"}},
      {"", everything},
      {" \u3000 ", everything},
      // Wildcard characters are matched as themselves.
      {"%", {"r3"}},
      {"_", {"r4"}},
      {"0%", {"r3"}},
      {"e_c", {"r4"}},
      {"\\", {"r7"}},
      // The whole stored text is searched: member names and punctuation too.
      {":", {"r8", "r7", "r6", "r5", "r4", "r3", "r2", "r1"}},
      {"LLMTEXT", {"r8", "r7", "r4", "r3", "r2", "r1"}},
      {"42", {"42"}},
      {"你好", {"r8"}},
      // The keyword is lowered fully, the stored text only in its ASCII
      // letters: a capital non-ASCII letter is found only in lower case.
      {"ÄRGER", {"r5"}},
      {"nothing like it", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("keyword \"") + c.keyword + "\"");
    EXPECT_THAT(list_ids(c.keyword), ElementsAreArray(c.expected));
    EXPECT_EQ(store_->history_count(c.keyword, false), static_cast<std::int64_t>(c.expected.size()));
  }
  // No keyword at all.
  EXPECT_THAT(list_ids(std::nullopt), ElementsAreArray(everything));
}

TEST(HistoryKeywordTest, KeywordsAreTrimmedAndLowered) {
  struct Case {
    const char* given;
    const char* expected;
  };
  const Case cases[] = {
      {"  Hello  ", "hello"},
      {"\u3000\u2003\u0085Mixed CASE\u205f\r\n", "mixed case"},
      {"ÄÖÜ ÀÉ ЖЁ ΑΒΓ Ǆ", "äöü àé жё αβγ ǆ"},
      {"İstanbul", "i\u0307stanbul"},
      // A capital sigma ends a word as the final sigma.
      {"ΟΔΟΣ", "οδος"},
      {"ΟΔΟΣ ΣΑΣ", "οδος σας"},
      {"Σ", "σ"},
      {"ΑΣ'Α", "ασ'α"},
      {"中文 ＡＢ", "中文 ａｂ"},
      // Inner white space stays; text that is not UTF-8 is kept byte for byte.
      {"a \u3000 b", "a \u3000 b"},
      {"A\xff\xfe"
       "B",
       "a\xff\xfe"
       "b"},
      {"\xc0\x80Z", "\xc0\x80z"},
      {" ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(normalize_history_keyword(c.given), c.expected);
  }
}

TEST(HistoryKeywordTest, PatternsEscapeTheWildcards) {
  EXPECT_EQ(history_keyword_pattern("abc"), "%abc%");
  EXPECT_EQ(history_keyword_pattern("100%_\\x"), "%100\\%\\_\\\\x%");
}

// --- favourites and paging ---------------------------------------------------------

TEST_F(HistoryTest, FavouritesAndPages) {
  std::vector<std::string> all;  // newest first
  for (int i = 0; i < 25; ++i) {
    const std::string id = (i < 10 ? "h0" : "h") + std::to_string(i);
    add(Json{{"id", id}, {"llmText", "note " + std::to_string(i)}}.dump());
    all.insert(all.begin(), id);
  }
  EXPECT_THAT(list_ids(std::nullopt, true), ElementsAre());
  EXPECT_EQ(store_->history_count(std::nullopt, true), 0);

  const auto slice = [&](std::size_t from, std::size_t count) {
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                    all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), from + count)));
  };
  struct Case {
    const char* name;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no limit", std::nullopt, std::nullopt, all},
      {"limit 0", 0, std::nullopt, all},
      {"limit -5", -5, 3, all},
      {"an offset without a limit", std::nullopt, 20, all},
      {"first page", 10, std::nullopt, slice(0, 10)},
      {"negative offset", 10, -3, slice(0, 10)},
      {"second page", 10, 10, slice(10, 10)},
      {"last page", 10, 20, slice(20, 5)},
      {"past the end", 10, 25, {}},
      {"largest limit", std::numeric_limits<std::int64_t>::max(), 24, slice(24, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(list_ids(std::nullopt, false, c.limit, c.offset), ElementsAreArray(c.expected));
  }
  EXPECT_EQ(store_->history_count(std::nullopt, false), 25);

  for (const char* id : {"h03", "h10", "h20"}) ASSERT_TRUE(store_->history_set_favorite(id, true).ok());
  EXPECT_THAT(list_ids(std::nullopt, true), ElementsAre("h20", "h10", "h03"));
  EXPECT_THAT(list_ids(std::nullopt, true, 1, 1), ElementsAre("h10"));
  EXPECT_EQ(store_->history_count(std::nullopt, true), 3);
  // Both filters at once; the favourite keeps its place in the whole list.
  EXPECT_THAT(list_ids("NOTE 1", true), ElementsAre("h10"));
  EXPECT_EQ(store_->history_count("note 1", true), 1);
  EXPECT_EQ(positions()[4], "h20|4");
  EXPECT_EQ(raw().one("SELECT favorite||'|'||raw_json FROM history_records WHERE id = 'h10'"),
            R"(1|{"favorite":true,"id":"h10","llmText":"note 10"})");

  ASSERT_TRUE(store_->history_set_favorite("h10", false).ok());
  EXPECT_THAT(list_ids(std::nullopt, true), ElementsAre("h20", "h03"));
}

TEST_F(HistoryTest, UnreadableRowsAreLeftOutOfListsButCounted) {
  add(R"({"id":"a"})");
  add(R"({"id":"b"})");
  add(R"({"id":"c"})");
  raw().exec("UPDATE history_records SET raw_json = '{\"id\":\"b\",' WHERE id = 'b'");
  raw().exec("UPDATE history_records SET raw_json = CAST('{}' AS BLOB) WHERE id = 'c'");
  EXPECT_THAT(list_ids(), ElementsAre("a"));
  EXPECT_EQ(store_->history_count(std::nullopt, false), 3);
  // A skipped row still takes its place in a page.
  EXPECT_THAT(list_ids(std::nullopt, false, 2, 0), ElementsAre());
  EXPECT_THAT(list_ids(std::nullopt, false, 2, 1), ElementsAre("a"));
}

// --- delete ----------------------------------------------------------------------

TEST_F(HistoryTest, DeletingTakesTheRecordOutOfTheTotals) {
  add(R"({"id":"a","charCount":10,"durationSec":1.25})");
  add(R"({"id":"b","charCount":50,"durationSec":4.0})");
  EXPECT_EQ(stats_text(), R"({"totalChars":60,"totalDurationSec":5.25})");

  struct Case {
    const char* name;
    const char* stats_before;  // null: as it stands
    const char* id;
    const char* stats_after;
    std::vector<std::string> positions_after;
  };
  const Case cases[] = {
      {"an id that is not stored", nullptr, "zzz", R"({"totalChars":60,"totalDurationSec":5.25})", {"b|0", "a|1"}},
      {"never below zero",
       R"({"totalChars":30,"totalDurationSec":1.0})",
       "b",
       R"({"totalChars":0,"totalDurationSec":0.0})",
       {"a|0"}},
      {"the last one",
       R"({"totalChars":100,"totalDurationSec":10.5})",
       "a",
       R"({"totalChars":90,"totalDurationSec":9.25})",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stats_before) set_stats_text(c.stats_before);
    ASSERT_TRUE(store_->history_delete(c.id).ok());
    EXPECT_EQ(stats_text(), c.stats_after);
    EXPECT_THAT(positions(), ElementsAreArray(c.positions_after));
  }
}

TEST_F(HistoryTest, ARecordWhoseTextIsBrokenStillLeavesTheTotals) {
  add(R"({"id":"a","charCount":8,"durationSec":2.0})");
  raw().exec("UPDATE history_records SET raw_json = 'broken' WHERE id = 'a'");
  ASSERT_TRUE(store_->history_delete("a").ok());
  EXPECT_EQ(raw().one("SELECT count(*) FROM history_records"), "0");
  EXPECT_EQ(stats_text(), R"({"totalChars":0,"totalDurationSec":0.0})");
}

// --- patch ---------------------------------------------------------------------

TEST_F(HistoryTest, PatchesMergeIntoTheStoredRecord) {
  struct Case {
    const char* name;
    const char* stored;  // the record as added
    const char* patch;
    const char* row;    // kRowColumns afterwards
    const char* stats;  // from zero totals before the add
  };
  const Case cases[] = {
      {"a new char count moves the totals", R"({"id":"p","charCount":4,"durationSec":1.5,"llmText":"x"})",
       R"({"charCount":10})",
       R"(p|0|0|0|10|1.5|0|NULL|NULL|NULL|{"charCount":10,"durationSec":1.5,"id":"p","llmText":"x"})",
       R"({"totalChars":10,"totalDurationSec":1.5})"},
      {"a new duration moves the totals", R"({"id":"p","charCount":4,"durationSec":1.5})", R"({"durationSec":0.25})",
       R"(p|0|0|0|4|0.25|0|NULL|NULL|NULL|{"charCount":4,"durationSec":0.25,"id":"p"})",
       R"({"totalChars":4,"totalDurationSec":0.25})"},
      {"a null member stays as null", R"({"id":"p","appName":"Notes","appId":"n"})", R"({"appName":null})",
       R"(p|0|0|0|0|0.0|0|'n'|NULL|NULL|{"appId":"n","appName":null,"id":"p"})",
       R"({"totalChars":0,"totalDurationSec":0.0})"},
      {"a nested object is replaced whole", R"({"id":"p","extra":{"a":1,"b":2}})", R"({"extra":{"c":3}})",
       R"(p|0|0|0|0|0.0|0|NULL|NULL|NULL|{"extra":{"c":3},"id":"p"})", R"({"totalChars":0,"totalDurationSec":0.0})"},
      {"the row keeps its id", R"({"id":"p","llmText":"x"})", R"({"id":"other","llmText":"y","favorite":true})",
       R"(p|0|0|1|0|0.0|0|NULL|NULL|NULL|{"favorite":true,"id":"p","llmText":"y"})",
       R"({"totalChars":0,"totalDurationSec":0.0})"},
      {"a patch that is not an object changes nothing", R"({"id":"p","charCount":3,"audioFilePath":"/a.wav"})", "[1]",
       R"(p|0|0|0|3|0.0|0|NULL|NULL|'/a.wav'|{"audioFilePath":"/a.wav","charCount":3,"id":"p"})",
       R"({"totalChars":3,"totalDurationSec":0.0})"},
      {"a record that is not an object becomes the patch", "null", R"({"charCount":3,"durationSec":2})",
       R"(unknown|0|0|0|3|2.0|0|NULL|NULL|NULL|{"charCount":3,"durationSec":2})",
       R"({"totalChars":3,"totalDurationSec":2.0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    raw().exec("DELETE FROM history_records; DELETE FROM app_settings WHERE key = 'stats';");
    add(c.stored);
    const std::string id = J(c.stored).is_object() ? "p" : "unknown";
    ASSERT_TRUE(store_->history_update(id, J(c.patch)).ok());
    EXPECT_THAT(raw().rows(kRowColumns), ElementsAre(c.row));
    EXPECT_EQ(stats_text(), c.stats);
  }
}

TEST_F(HistoryTest, APatchTakesTheColumnsAgainFromTheStoredText) {
  add(R"({"id":"p","charCount":4,"favorite":true})");
  add(R"({"id":"q"})");
  // Columns that drifted from the text are set right by any patch.
  raw().exec("UPDATE history_records SET favorite = 0, timestamp = 99 WHERE id = 'p'");
  ASSERT_TRUE(store_->history_update("p", nullptr).ok());
  EXPECT_EQ(raw().one("SELECT favorite||'|'||timestamp||'|'||list_order FROM history_records WHERE id = 'p'"), "1|0|1");
  EXPECT_EQ(stats_text(), R"({"totalChars":4,"totalDurationSec":0.0})");

  // An id that is not stored: nothing changes.
  ASSERT_TRUE(store_->history_update("zzz", J(R"({"charCount":100})")).ok());
  ASSERT_TRUE(store_->history_set_favorite("zzz", true).ok());
  EXPECT_EQ(raw().one("SELECT count(*) FROM history_records"), "2");
  EXPECT_EQ(stats_text(), R"({"totalChars":4,"totalDurationSec":0.0})");
}

// --- totals --------------------------------------------------------------------

TEST_F(HistoryTest, TotalsStartFromWhatIsStored) {
  struct Case {
    const char* stored;  // null: no row
    const char* after;   // after adding 5 characters and 2.5 seconds
  };
  const Case cases[] = {
      {nullptr, R"({"totalChars":5,"totalDurationSec":2.5})"},
      {"not json", R"({"totalChars":5,"totalDurationSec":2.5})"},
      {R"({"totalDurationSec":0,"totalChars":0})", R"({"totalChars":5,"totalDurationSec":2.5})"},
      {R"({"totalChars":-7,"totalDurationSec":-1})", R"({"totalChars":0,"totalDurationSec":1.5})"},
      {R"({"totalChars":"12","totalDurationSec":"1"})", R"({"totalChars":5,"totalDurationSec":2.5})"},
      {R"({"totalChars":1.5e1,"totalDurationSec":7})", R"({"totalChars":5,"totalDurationSec":9.5})"},
      {R"({"totalChars":9223372036854775800,"totalDurationSec":0.1})",
       R"({"totalChars":9223372036854775805,"totalDurationSec":2.6})"},
      {R"({"totalChars":9223372036854775806,"totalDurationSec":0})",
       R"({"totalChars":9223372036854775807,"totalDurationSec":2.5})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "no row");
    raw().exec("DELETE FROM app_settings WHERE key = 'stats'");
    if (c.stored) {
      raw().exec("INSERT INTO app_settings (key, value_json, updated_at) VALUES ('stats', " + RawDb::quote(c.stored) +
                 ", 0)");
    }
    add(Json{{"id", "t" + std::to_string(n++)}, {"charCount", 5}, {"durationSec", 2.5}}.dump());
    EXPECT_EQ(stats_text(), c.after);
    // The store reads it back as the same object.
    EXPECT_EQ(store_->get("stats"), J(c.after));
  }
  EXPECT_NE(raw().one("SELECT updated_at FROM app_settings WHERE key = 'stats'"), "0");
}

TEST_F(HistoryTest, RecordsAndPatchesNestedTooDeeplyAreRefused) {
  add(R"({"id":"a","charCount":2})");
  const std::string before = stats_text();
  const Json deep = murla::testing::nested_arrays(kMaxJsonDepth);  // one more level inside the record
  auto added = store_->history_add(Json{{"id", "b"}, {"extra", deep}});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().text(), "JSON nested deeper than 128 levels");
  auto patched = store_->history_update("a", Json{{"extra", deep}});
  ASSERT_FALSE(patched);
  EXPECT_EQ(patched.error().text(), "JSON nested deeper than 128 levels");
  EXPECT_THAT(positions(), ElementsAre("a|0"));
  EXPECT_EQ(raw().one("SELECT raw_json FROM history_records"), R"({"charCount":2,"id":"a"})");
  EXPECT_EQ(stats_text(), before);
}

TEST_F(HistoryTest, DurationTotalsSaturateInsteadOfOverflowing) {
  add(R"({"id":"a","charCount":1,"durationSec":1.5e308})");
  add(R"({"id":"b","charCount":2,"durationSec":1.5e308})");
  EXPECT_EQ(stats_text(), R"({"totalChars":3,"totalDurationSec":1.7976931348623157e+308})");
  // The next change goes on from the saturated total, not from zero.
  ASSERT_TRUE(store_->history_update("a", J(R"({"durationSec":1.7e308})")).ok());
  EXPECT_EQ(stats_text(), R"({"totalChars":3,"totalDurationSec":1.7976931348623157e+308})");
  add(R"({"id":"c","charCount":4,"durationSec":1.0})");
  EXPECT_EQ(stats_text(), R"({"totalChars":7,"totalDurationSec":1.7976931348623157e+308})");
}

TEST(UsageTotalsTest, ChangesStayWithinRange) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* name;
    UsageTotals old;
    std::int64_t chars;
    int sign;
    double seconds;
    UsageTotals expected;
  };
  const Case cases[] = {
      {"add", {10, 1.0}, 5, +1, 0.5, {15, 1.5}},
      {"remove", {10, 1.0}, 5, -1, 0.5, {5, 0.5}},
      {"remove more than there is", {30, 1.0}, 50, -1, 4.0, {0, 0.0}},
      {"a negative count added", {3, 0.0}, -5, +1, -1.0, {0, 0.0}},
      {"overflow saturates", {kMax - 1, 0.0}, 10, +1, 0.0, {kMax, 0.0}},
      {"removing the smallest count", {0, 0.0}, kMin, -1, 0.0, {kMax, 0.0}},
      {"adding the smallest count", {kMax, 0.0}, kMin, +1, 0.0, {0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UsageTotals got = usage_after_change(c.old, c.chars, c.sign, c.seconds);
    EXPECT_EQ(got.total_chars, c.expected.total_chars);
    EXPECT_DOUBLE_EQ(got.total_duration_sec, c.expected.total_duration_sec);
  }

  const UsageTotals patched = usage_after_patch({100, 10.0}, 4, 1.5, 10, 0.5);
  EXPECT_EQ(patched.total_chars, 106);
  EXPECT_DOUBLE_EQ(patched.total_duration_sec, 9.0);
  const UsageTotals floored = usage_after_patch({2, 1.0}, 50, 5.0, 0, 0.0);
  EXPECT_EQ(floored.total_chars, 0);
  EXPECT_EQ(floored.total_duration_sec, 0.0);

  EXPECT_EQ(usage_totals_text({0, 0.0}), R"({"totalChars":0,"totalDurationSec":0.0})");
  EXPECT_EQ(usage_totals_text({-3, 1e300}), R"({"totalChars":-3,"totalDurationSec":1e+300})");
  EXPECT_EQ(usage_totals_text({7, 0.1 + 0.2}), R"({"totalChars":7,"totalDurationSec":0.30000000000000004})");
}

// --- failures --------------------------------------------------------------------

// A trigger that refuses one kind of statement stands in for a failing step.
class HistoryFailureTest : public HistoryTest {
 protected:
  void refuse(std::string_view when) {
    raw().exec(std::string("CREATE TRIGGER refuse_step ") + std::string(when) +
               " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
  }
};

TEST_F(HistoryFailureTest, AFailedTotalsWriteUndoesTheWholeChange) {
  add(R"({"id":"a","charCount":3,"durationSec":1.0,"llmText":"kept"})");
  add(R"({"id":"b","charCount":2})");
  const std::string stats = stats_text();
  const std::vector<std::string> rows = raw().rows(kRowColumns);
  refuse("BEFORE UPDATE ON app_settings WHEN NEW.key = 'stats'");

  struct Case {
    const char* name;
    std::function<Result<void, StoreError>()> change;
  };
  const Case cases[] = {
      {"add", [&] { return store_->history_add(J(R"({"id":"c","charCount":1})")); }},
      {"delete", [&] { return store_->history_delete("a"); }},
      {"patch", [&] { return store_->history_update("a", J(R"({"charCount":30,"llmText":"lost"})")); }},
      {"favourite", [&] { return store_->history_set_favorite("b", true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = c.change();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "refused by the test");
    EXPECT_EQ(raw().rows(kRowColumns), rows);
    EXPECT_EQ(stats_text(), stats);
  }
}

TEST_F(HistoryFailureTest, AFailedShiftAfterADeleteKeepsTheRecord) {
  add(R"({"id":"a","charCount":3})");
  add(R"({"id":"b","charCount":2})");
  refuse("BEFORE UPDATE OF list_order ON history_records");
  const auto deleted = store_->history_delete("b");
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().text(), "refused by the test");
  EXPECT_THAT(positions(), ElementsAre("b|0", "a|1"));
  EXPECT_EQ(stats_text(), R"({"totalChars":5,"totalDurationSec":0.0})");
  // The shift of an add is refused the same way, before anything is stored.
  const auto added = store_->history_add(J(R"({"id":"c"})"));
  ASSERT_FALSE(added.ok());
  EXPECT_THAT(positions(), ElementsAre("b|0", "a|1"));
}

TEST_F(HistoryFailureTest, ALockedDatabaseIsReportedNotIgnored) {
  add(R"({"id":"a","charCount":3})");
  const std::string stats = stats_text();
  {
    WriteLock lock(db_path_);
    for (const auto& result : {store_->history_add(J(R"({"id":"b"})")), store_->history_delete("a"),
                               store_->history_update("a", J(R"({"charCount":9})"))}) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().text(), "database is locked");
    }
    // Readers are not held up by a writer.
    EXPECT_THAT(list_ids(), ElementsAre("a"));
    EXPECT_EQ(store_->history_count(std::nullopt, false), 1);
  }
  EXPECT_THAT(positions(), ElementsAre("a|0"));
  EXPECT_EQ(stats_text(), stats);
  ASSERT_TRUE(store_->history_delete("a").ok());
}

// --- threads -----------------------------------------------------------------------

TEST_F(HistoryTest, AddsFromTwoThreadsGetDistinctPlacesAndFullTotals) {
  constexpr int kPerThread = 40;
  const auto adder = [this](char prefix) {
    for (int i = 0; i < kPerThread; ++i) {
      const auto added = store_->history_add(
          Json{{"id", std::string(1, prefix) + std::to_string(i)}, {"charCount", 2}, {"durationSec", 0.5}});
      EXPECT_TRUE(added.ok()) << added.error().text();
    }
  };
  std::thread first(adder, 'x');
  std::thread second(adder, 'y');
  first.join();
  second.join();
  EXPECT_EQ(
      raw().one("SELECT count(DISTINCT list_order)||'|'||min(list_order)||'|'||max(list_order) FROM history_records"),
      "80|0|79");
  EXPECT_EQ(stats_text(), R"({"totalChars":160,"totalDurationSec":40.0})");
  // Each thread's records keep their own order: newest first.
  std::vector<std::string> xs;
  for (const std::string& id : list_ids()) {
    if (id[0] == 'x') xs.push_back(id);
  }
  ASSERT_EQ(xs.size(), static_cast<std::size_t>(kPerThread));
  EXPECT_EQ(xs.front(), "x39");
  EXPECT_EQ(xs.back(), "x0");
}

}  // namespace
}  // namespace murla::storage
