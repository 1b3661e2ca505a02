// The history commands end to end: a page's call through the command handler
// into a real store on a temporary folder.

#include <sqlite3.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/history.h"
#include "support/command_test_support.h"

namespace murla::commands::storage {
namespace {

using murla::testing::CommandHarness;
using murla::testing::failed;
using murla::testing::J;
using murla::testing::ok;
using ::testing::ElementsAre;

constexpr const char* kUniqueId = "UNIQUE constraint failed: history_records.id";

// The ids of a history_list answer, newest first.
std::vector<std::string> ids(const Json& envelope) {
  std::vector<std::string> out;
  if (envelope.value("ok", false) != true || !envelope["value"].is_array()) {
    ADD_FAILURE() << "not a list: " << compact_json(envelope);
    return out;
  }
  for (const Json& record : envelope["value"]) {
    out.push_back(record.is_object() ? record.value("id", std::string("?")) : compact_json(record));
  }
  return out;
}

// Three records a (oldest), b (a favourite), c (newest).
void add_three(CommandHarness& harness) {
  for (const char* record : {R"({"id":"a","llmText":"alpha","charCount":5,"durationSec":1.5})",
                             R"({"id":"b","llmText":"beta","charCount":4,"durationSec":1.0,"favorite":true})",
                             R"({"id":"c","llmText":"gamma alpha","charCount":3,"durationSec":0.5})"}) {
    ASSERT_EQ(harness.invoke_with("history_add", Json{{"record", J(record)}}), ok(nullptr)) << record;
  }
}

TEST(HistoryCommandsTest, QueriesOfEveryShapeAreRead) {
  CommandHarness harness;
  add_three(harness);
  struct Case {
    const char* args;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> all{"c", "b", "a"};
  const Case cases[] = {
      // No query at all, or one that is not an object: every record.
      {"{}", all},
      {R"({"query":null})", all},
      {R"({"query":{}})", all},
      {R"({"query":["alpha"]})", all},
      {R"({"query":"alpha"})", all},
      {R"({"query":{"keyword":" ALPHA "}})", {"c", "a"}},
      {R"({"query":{"keyword":""}})", all},
      {R"({"query":{"keyword":5}})", all},
      {R"({"query":{"favoriteOnly":true}})", {"b"}},
      {R"({"query":{"favoriteOnly":"true"}})", all},
      {R"({"query":{"favoriteOnly":1}})", all},
      {R"({"query":{"limit":2}})", {"c", "b"}},
      {R"({"query":{"limit":2,"offset":1}})", {"b", "a"}},
      {R"({"query":{"limit":2,"offset":-3}})", {"c", "b"}},
      {R"({"query":{"limit":0,"offset":1}})", all},
      {R"({"query":{"offset":2}})", all},
      // Only integers page: strings, fractions and exponents do not.
      {R"({"query":{"limit":"1"}})", all},
      {R"({"query":{"limit":1.5}})", all},
      {R"({"query":{"limit":1e0}})", all},
      {R"({"query":{"limit":1.0}})", all},
      {R"({"query":{"limit":9223372036854775808}})", all},
      {R"({"query":{"limit":1,"offset":"1"}})", {"c"}},
      {R"({"query":{"keyword":"alpha","favoriteOnly":false,"limit":1,"offset":1,"other":true}})", {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(ids(harness.invoke("history_list", c.args)), c.expected);
  }
}

TEST(HistoryCommandsTest, CountsIgnoreThePage) {
  CommandHarness harness;
  add_three(harness);
  struct Case {
    const char* args;
    int expected;
  };
  const Case cases[] = {
      {"{}", 3},
      {R"({"query":null})", 3},
      {R"({"query":{"limit":1,"offset":2}})", 3},
      {R"({"query":{"keyword":"alpha","limit":1}})", 2},
      {R"({"query":{"favoriteOnly":true}})", 1},
      {R"({"query":{"keyword":"ALPHA","favoriteOnly":true}})", 0},
      {R"({"query":{"keyword":"%"}})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(harness.invoke("history_count", c.args), ok(c.expected));
  }
}

TEST(HistoryCommandsTest, ChangesMoveTheTotals) {
  CommandHarness harness;
  add_three(harness);
  const auto stats = [&] { return compact_json(harness.invoke("store_get", R"({"key":"stats"})")["value"]); };
  EXPECT_EQ(stats(), R"({"totalChars":12,"totalDurationSec":3.0})");

  EXPECT_EQ(harness.invoke("history_update", R"({"id":"a","patch":{"charCount":9,"llmText":"alpha!"}})"), ok(nullptr));
  EXPECT_EQ(stats(), R"({"totalChars":16,"totalDurationSec":3.0})");
  EXPECT_EQ(harness.invoke("history_delete", R"({"id":"b"})"), ok(nullptr));
  EXPECT_EQ(stats(), R"({"totalChars":12,"totalDurationSec":2.0})");
  EXPECT_EQ(ids(harness.invoke("history_list")), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(harness.invoke("history_list", R"({"query":{"limit":1,"offset":1}})"),
            ok(J(R"([{"charCount":9,"durationSec":1.5,"id":"a","llmText":"alpha!"}])")));

  // A patch of null keeps the record as it is.
  EXPECT_EQ(harness.invoke("history_update", R"({"id":"a","patch":null})"), ok(nullptr));
  EXPECT_EQ(harness.invoke("history_list", R"({"query":{"keyword":"alpha!"}})"),
            ok(J(R"([{"charCount":9,"durationSec":1.5,"id":"a","llmText":"alpha!"}])")));
  EXPECT_EQ(stats(), R"({"totalChars":12,"totalDurationSec":2.0})");
}

TEST(HistoryCommandsTest, FavouritesAreSetAndCleared) {
  CommandHarness harness;
  add_three(harness);
  EXPECT_EQ(harness.invoke("history_set_favorite", R"({"id":"a","favorite":true})"), ok(nullptr));
  EXPECT_EQ(ids(harness.invoke("history_list", R"({"query":{"favoriteOnly":true}})")),
            (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(harness.invoke("history_set_favorite", R"({"id":"b","favorite":false})"), ok(nullptr));
  EXPECT_EQ(harness.invoke("history_list", R"({"query":{"favoriteOnly":true}})"),
            ok(J(R"([{"charCount":5,"durationSec":1.5,"favorite":true,"id":"a","llmText":"alpha"}])")));
  // An id that is not stored answers as a change would, and changes nothing.
  EXPECT_EQ(harness.invoke("history_set_favorite", R"({"id":"zzz","favorite":true})"), ok(nullptr));
  EXPECT_EQ(harness.invoke("history_delete", R"({"id":"zzz"})"), ok(nullptr));
  EXPECT_EQ(harness.invoke("history_update", R"({"id":"zzz","patch":{"charCount":1}})"), ok(nullptr));
  EXPECT_EQ(harness.invoke("history_count"), ok(3));
  EXPECT_EQ(harness.invoke("history_count", R"({"query":{"favoriteOnly":true}})"), ok(1));
}

TEST(HistoryCommandsTest, ANullRecordIsStoredOnce) {
  CommandHarness harness;
  EXPECT_EQ(harness.invoke("history_add", R"({"record":null})"), ok(nullptr));
  EXPECT_EQ(harness.invoke("history_list"), ok(J("[null]")));
  EXPECT_EQ(harness.invoke("history_add", R"({"record":null})"), failed(kUniqueId));
  EXPECT_EQ(harness.invoke("history_add", R"({"record":{"id":"x"}})"), ok(nullptr));
  EXPECT_EQ(harness.invoke("history_add", R"({"record":{"id":"x","llmText":"again"}})"), failed(kUniqueId));
  EXPECT_EQ(harness.invoke("history_list"), ok(J(R"([{"id":"x"},null])")));
}

TEST(HistoryCommandsTest, ArgumentsOfTheWrongTypeAreRefusedBeforeTheStore) {
  CommandHarness harness;
  add_three(harness);
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"history_add", "{}",
       "invalid args `record` for command `history_add`: command history_add missing required key record"},
      {"history_delete", R"({"id":5})",
       "invalid args `id` for command `history_delete`: invalid type: integer `5`, expected a string"},
      {"history_delete", R"({"id":null})",
       "invalid args `id` for command `history_delete`: invalid type: null, expected a string"},
      {"history_update", R"({"id":"a"})",
       "invalid args `patch` for command `history_update`: command history_update missing required key patch"},
      {"history_update", R"({"patch":{"charCount":1}})",
       "invalid args `id` for command `history_update`: command history_update missing required key id"},
      {"history_set_favorite", R"({"id":"a","favorite":1})",
       "invalid args `favorite` for command `history_set_favorite`: invalid type: integer `1`, expected a boolean"},
      {"history_set_favorite", R"({"id":"a","favorite":"true"})",
       "invalid args `favorite` for command `history_set_favorite`: invalid type: string \"true\", expected a boolean"},
      {"history_set_favorite", R"({"favorite":true})",
       "invalid args `id` for command `history_set_favorite`: command history_set_favorite missing required key id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(harness.invoke(c.command, c.args), failed(c.error));
  }
  // Nothing was touched.
  EXPECT_EQ(harness.invoke("history_list"),
            ok(J(R"([{"charCount":3,"durationSec":0.5,"id":"c","llmText":"gamma alpha"},)"
                 R"({"charCount":4,"durationSec":1.0,"favorite":true,"id":"b","llmText":"beta"},)"
                 R"({"charCount":5,"durationSec":1.5,"id":"a","llmText":"alpha"}])")));
  EXPECT_EQ(compact_json(harness.invoke("store_get", R"({"key":"stats"})")["value"]),
            R"({"totalChars":12,"totalDurationSec":3.0})");
}

TEST(HistoryCommandsTest, ADatabaseFailureAnswersTheDatabaseText) {
  CommandHarness harness;
  add_three(harness);
  // A trigger that refuses changes of stored records stands in for a failing
  // database.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((harness.tmp / "data" / "murla.db").c_str(), &raw), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(raw,
                              "CREATE TRIGGER refuse_change BEFORE UPDATE ON history_records "
                              "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;",
                              nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(raw);

  EXPECT_EQ(harness.invoke("history_update", R"({"id":"a","patch":{"llmText":"x"}})"), failed("refused by the test"));
  EXPECT_EQ(harness.invoke("history_set_favorite", R"({"id":"a","favorite":true})"), failed("refused by the test"));
  // Deleting the oldest record moves no other one; deleting a newer one does.
  EXPECT_EQ(harness.invoke("history_delete", R"({"id":"c"})"), failed("refused by the test"));
  EXPECT_EQ(harness.invoke("history_add", R"({"record":{"id":"d"}})"), failed("refused by the test"));
  EXPECT_EQ(ids(harness.invoke("history_list")), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(harness.invoke("history_delete", R"({"id":"a"})"), ok(nullptr));
  EXPECT_EQ(ids(harness.invoke("history_list")), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(compact_json(harness.invoke("store_get", R"({"key":"stats"})")["value"]),
            R"({"totalChars":7,"totalDurationSec":1.5})");
}

TEST(HistoryQueryTest, MembersOfOtherTypesCountAsAbsent) {
  struct Case {
    const char* query;
    HistoryQuery expected;
  };
  const Case cases[] = {
      {"null", {}},
      {"[1,2]", {}},
      {"{}", {}},
      {R"({"keyword":"","favoriteOnly":true,"limit":-5,"offset":-3})", {"", true, -5, -3}},
      {R"({"keyword":" Hi ","limit":9223372036854775807,"offset":0})", {" Hi ", false, 9223372036854775807, 0}},
      {R"({"keyword":null,"favoriteOnly":null,"limit":null,"offset":null})", {}},
      {R"({"keyword":["x"],"favoriteOnly":0,"limit":"10","offset":2.0})", {}},
      {R"({"limit":1e2,"offset":9223372036854775808})", {}},
      {R"({"Keyword":"x","LIMIT":3})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const HistoryQuery got = parse_history_query(J(c.query));
    EXPECT_EQ(got.keyword, c.expected.keyword);
    EXPECT_EQ(got.favorite_only, c.expected.favorite_only);
    EXPECT_EQ(got.limit, c.expected.limit);
    EXPECT_EQ(got.offset, c.expected.offset);
  }
}

}  // namespace
}  // namespace murla::commands::storage
