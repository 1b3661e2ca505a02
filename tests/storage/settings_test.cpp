// Settings, collections, the trigger-key operations and the usage totals.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "storage/settings.h"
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

// Checks the store from both sides: a test writes through set, remove or the trigger-key calls and
// looks at the tables with raw SQL, or plants rows with raw SQL and reads them back through get.
// Ordinary keys live as JSON text in app_settings, while collection keys are spread over tables of
// their own, one row per array element. Cases in a loop share one store, so each has to overwrite
// or delete what the previous one left. The key predicates and parse_stats are tested without a
// store.
Json J(std::string_view text) { return Json::parse(text); }

// Adds two views that the store's get and set do not give: the exact text of a setting, and
// whether the store's connection still has a transaction open.
class StoreTest : public murla::testing::StoreFixture {
 protected:
  // Goes round get on purpose: spacing, member order and number format are lost or hidden once the
  // text has been parsed.
  std::string stored_text(std::string_view key) {
    return raw().one("SELECT value_json FROM app_settings WHERE key = " + RawDb::quote(key));
  }

  // Must ask the store's own connection, because a transaction belongs to the connection that
  // began it and raw() could not report it.
  bool in_transaction() {
    return store_->with_connection([](sql::Connection& connection) { return connection.in_transaction(); });
  }
};

// --- settings ----------------------------------------------------------------

TEST_F(StoreTest, FreshStoreReadsSeededValuesAndFallbacks) {
  struct Case {
    const char* key;
    std::optional<Json> fallback;
    Json expected;
  };
  // 'theme' has no seeded row, so it gives null without a fallback and "dark" with one.
  // 'autoLaunch' has a seeded false, which beats the fallback true.
  const Case cases[] = {
      // The seeded text keeps its member order.
      {"stats", std::nullopt, J(R"({"totalDurationSec":0,"totalChars":0})")},
      {"activePresetId", std::nullopt, "intent"},
      {"selectedMic", std::nullopt, ""},
      {"builtinHotwordSets", std::nullopt, J(R"({"ai":false})")},
      {"audioRetentionDays", std::nullopt, 0},
      {"theme", std::nullopt, nullptr},
      {"theme", Json("dark"), "dark"},
      // A stored row wins over the caller's fallback.
      {"autoLaunch", Json(true), false},
      // Collections read their table; the fallback plays no part.
      {"history", std::nullopt, Json::array()},
      {"promptPresets", J("[1]"), Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Compared as text: 0 is not 0.0 or false, and member order shows.
    EXPECT_EQ(compact_json(store_->get(c.key, c.fallback)), compact_json(c.expected));
  }
}

// The order of choice: a row that parses gives its value, even null. A row that does not parse
// gives the fallback or else null, and skips the seeded default. With no row at all, the seeded
// default comes first, then the fallback, then null. So for 'stats' without a fallback, broken
// text reads as null but a missing row reads as the two zero totals.
TEST_F(StoreTest, StoredRowDecidesBetweenValueFallbackAndDefault) {
  struct Case {
    const char* name;
    const char* key;
    std::optional<const char*> stored;  // nullopt: no row
    std::optional<Json> fallback;
    Json expected;
  };
  const Json seeded_stats = J(R"({"totalDurationSec":0,"totalChars":0})");
  const Case cases[] = {
      {"stored null wins over the default", "stats", "null", std::nullopt, nullptr},
      {"stored null wins over the fallback", "stats", "null", Json(5), nullptr},
      {"text that is not JSON, no fallback, even for a seeded key", "stats", "{not json", std::nullopt, nullptr},
      {"text that is not JSON gives the fallback", "stats", "{not json", J(R"({"x":1})"), J(R"({"x":1})")},
      {"trailing garbage is not JSON", "theme", "\"dark\" x", Json("light"), "light"},
      {"missing seeded row gives its default over the fallback", "stats", std::nullopt, Json(5), seeded_stats},
      {"missing ordinary row gives the fallback", "theme", std::nullopt, Json("dark"), "dark"},
      {"missing ordinary row without fallback", "theme", std::nullopt, std::nullopt, nullptr},
      {"stored value", "selectedMic", "\"usb-mic\"", Json("fallback"), "usb-mic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the seeded row or the one left by an earlier case, so that the key's state is exactly
    // what this case asks for.
    raw().exec("DELETE FROM app_settings WHERE key = " + RawDb::quote(c.key));
    // No value here means no row, which is different from the text "null", a stored JSON null.
    if (c.stored) {
      raw().exec("INSERT INTO app_settings VALUES (" + RawDb::quote(c.key) + ", " + RawDb::quote(*c.stored) + ", 1)");
    }
    EXPECT_EQ(store_->get(c.key, c.fallback), c.expected);
  }
}

// Members are sorted at every depth, while array elements keep their places: in the first case "a"
// moves before "b" and "y" before "z" inside the array, but 3 stays first. Numbers keep their
// kind, so 2.0 is not shortened to 2.
TEST_F(StoreTest, WritesCompactTextWithMembersSorted) {
  struct Case {
    const char* input;
    const char* stored;
  };
  const Case cases[] = {
      {R"({ "b": 1, "a": { "d": [3, {"z": 0, "y": 1}], "c": null } })",
       R"({"a":{"c":null,"d":[3,{"y":1,"z":0}]},"b":1})"},
      {"null", "null"},
      {R"("中文 \"q\" \\ tab\t")", R"("中文 \"q\" \\ tab\t")"},
      {"2.0", "2.0"},
      {"-17", "-17"},
      {"[ ]", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Json value = J(c.input);
    // Taken before the write, so the row's time can't be smaller. It may be equal when both fall
    // in the same millisecond.
    const std::int64_t before = now_ms();
    ASSERT_TRUE(store_->set("custom", value));
    EXPECT_EQ(stored_text("custom"), c.stored);
    EXPECT_GE(std::stoll(raw().one("SELECT updated_at FROM app_settings WHERE key = 'custom'")), before);
    // Reading gives the members in stored order, not in the order of the input, hence the sorted
    // expectation.
    EXPECT_EQ(store_->get("custom"), sorted_members(value));
  }
  // All the cases wrote the same key, so one row shows that set replaces a row and doesn't add
  // another.
  EXPECT_EQ(raw().one("SELECT count(*) FROM app_settings WHERE key = 'custom'"), "1");
}

TEST_F(StoreTest, ValuesNestedTooDeeplyAreRefusedAndNothingIsWritten) {
  // One level past the limit: 129 nested arrays where 128 are allowed.
  const Json deep = murla::testing::nested_arrays(kMaxJsonDepth + 1);
  for (const char* key : {"custom", "history", "promptPresets"}) {
    SCOPED_TRACE(key);
    const Json before = store_->get(key);
    // A collection takes an array of elements, so the deep value is put inside an otherwise
    // ordinary element with an id. This shows that the depth limit also covers what lies within
    // elements.
    const Json value = std::string_view(key) == "custom" ? deep : Json::array({Json{{"id", "x"}, {"deep", deep}}});
    auto stored = store_->set(key, value);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().text(), "JSON nested deeper than 128 levels");
    // Before the refused write the value is null for 'custom' and an empty array for the
    // collections, and it must still be so.
    EXPECT_EQ(store_->get(key), before);
  }
  // The deepest value taken is stored as it came.
  ASSERT_TRUE(store_->set("custom", murla::testing::nested_arrays(kMaxJsonDepth)));
  // The limit is inclusive: 128 levels are written as 128 opening and 128 closing brackets with
  // nothing between them.
  EXPECT_EQ(stored_text("custom"), std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'));
}

// Removing a seeded key deletes its row but not its built-in default, which get supplies until the
// next open writes the row again. The stored totals 3 and 1.5 are gone for good. Removing a key
// that has no row counts as success.
TEST_F(StoreTest, DeletedSeededSettingReadsItsDefaultAndIsSeededAgainAtTheNextOpen) {
  ASSERT_TRUE(store_->set("stats", J(R"({"totalChars":3,"totalDurationSec":1.5})")));
  ASSERT_TRUE(store_->remove("stats"));
  EXPECT_EQ(raw().one("SELECT count(*) FROM app_settings WHERE key = 'stats'"), "0");
  EXPECT_EQ(store_->get("stats"), J(R"({"totalDurationSec":0,"totalChars":0})"));
  EXPECT_TRUE(store_->remove("neverStored"));

  // Releases the old store first; in the assignment alone, the new one would be opened while the
  // old one was still held.
  store_.reset();
  store_ = open_or_fail(db_path_);
  ASSERT_TRUE(store_);
  // Seeded text is not in sorted form: set would have put totalChars before totalDurationSec, as
  // 'C' sorts before 'D'.
  EXPECT_EQ(stored_text("stats"), R"({"totalDurationSec":0,"totalChars":0})");
}

// 'History' differs from the collection key in one letter's case, so the whole array becomes a
// single app_settings row and the history table stays empty.
TEST_F(StoreTest, KeysAreComparedByteForByte) {
  ASSERT_TRUE(store_->set("History", J(R"([{"id":"a"}])")));
  EXPECT_EQ(stored_text("History"), R"([{"id":"a"}])");
  EXPECT_EQ(raw().one("SELECT count(*) FROM history_records"), "0");
  EXPECT_EQ(store_->get("history"), Json::array());
  EXPECT_EQ(store_->get("History"), J(R"([{"id":"a"}])"));
  // "Stats" is no seeded key.
  EXPECT_EQ(store_->get("Stats"), nullptr);
}

TEST_F(StoreTest, ReadsNeverFail) {
  // With the tables gone every query on them fails. Reads then behave as if the row were missing:
  // an empty array for the collection, the seeded "intent" ahead of the fallback "other", and the
  // fallback for 'theme'.
  raw().exec("DROP TABLE prompt_presets; DROP TABLE app_settings;");
  EXPECT_EQ(store_->get("promptPresets"), Json::array());
  EXPECT_EQ(store_->get("activePresetId", Json("other")), "intent");
  EXPECT_EQ(store_->get("theme", Json("dark")), "dark");
  // Writes report the database's own message.
  auto written = store_->set("theme", "light");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(written.error().text(), "no such table: app_settings");
}

// Both tests want the exact key: a different case, a trailing space or the name of the table
// behind a collection does not match. None of these keys is both protected and a collection.
TEST(StoreKeys, ProtectedAndCollectionKeys) {
  struct Case {
    const char* key;
    bool is_protected;
    bool is_collection;
  };
  const Case cases[] = {
      {"voiceTriggerKey", true, false},
      {"voiceTriggerSetupVersion", true, false},
      {"backendBaseUrl", true, false},
      {"VoiceTriggerKey", false, false},
      {"backendBaseUrl ", false, false},
      {"stats", false, false},
      {"", false, false},
      {"history", false, true},
      {"promptPresets", false, true},
      {"appPromptRules", false, true},
      {"manualCorrections", false, true},
      {"History", false, false},
      {"prompt_presets", false, false},
      {"history_records", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(is_protected_key(c.key), c.is_protected);
    EXPECT_EQ(is_collection_key(c.key), c.is_collection);
  }
}

// --- collections -------------------------------------------------------------

TEST_F(StoreTest, CollectionsRoundTripInOrder) {
  for (const Collection& collection : kCollections) {
    SCOPED_TRACE(collection.key);
    // The ids are out of alphabetical order, so the result can't come out right by sorting on id.
    // The array position becomes list_order: 'c' gets 0, 'a' gets 1 and 'b' gets 2.
    const Json elements = J(R"([{"id":"c","z":1,"a":{"y":2,"x":1}}, {"id":"a","text":"第二"}, {"id":"b","n":null}])");
    ASSERT_TRUE(store_->set(collection.key, elements));
    EXPECT_EQ(store_->get(collection.key), sorted_members(elements));
    const std::string table(collection.table);
    EXPECT_THAT(raw().rows("SELECT id, list_order, raw_json FROM " + table + " ORDER BY list_order"),
                ElementsAre(R"(c|0|{"a":{"x":1,"y":2},"id":"c","z":1})", R"(a|1|{"id":"a","text":"第二"})",
                            R"(b|2|{"id":"b","n":null})"));
    // Deleting a collection key empties its table.
    ASSERT_TRUE(store_->remove(collection.key));
    EXPECT_EQ(raw().one("SELECT count(*) FROM " + table), "0");
    EXPECT_EQ(store_->get(collection.key), Json::array());
  }
}

// Such a value is not an error: set succeeds and the old elements are lost, just as if an empty
// array had been given.
TEST_F(StoreTest, ValueThatIsNotAnArrayEmptiesTheCollection) {
  for (const char* value : {R"({"id":"x"})", "null", R"("text")", "7"}) {
    SCOPED_TRACE(value);
    // Refills the table for each value, otherwise only the first pass would show that rows are
    // removed.
    ASSERT_TRUE(store_->set("promptPresets", J(R"([{"id":"a"},{"id":"b"}])")));
    ASSERT_TRUE(store_->set("promptPresets", J(value)));
    EXPECT_EQ(raw().one("SELECT count(*) FROM prompt_presets"), "0");
    EXPECT_EQ(store_->get("promptPresets"), Json::array());
  }
}

// The columns are extracted copies beside raw_json. A member of the wrong type does not refuse the
// element; its column takes a default instead: 'unknown' for the id, NULL for other text, 0 for
// numbers and for favorite and is_empty, but 1 for enabled.
TEST_F(StoreTest, ElementMembersFillTheirColumns) {
  struct Case {
    const char* key;
    const char* element;
    const char* columns;  // quoted column values, '|'-separated
  };
  // SQL quote() makes the stored type visible: NULL stays apart from an empty text, and a
  // durationSec of 3 shows as 3.0 because the column holds a real.
  const char* history_columns =
      "quote(id)||'|'||quote(timestamp)||'|'||quote(favorite)||'|'||quote(char_count)||'|'||quote(duration_sec)||'|'"
      "||quote(is_empty)||'|'||quote(app_id)||'|'||quote(app_name)||'|'||quote(audio_file_path)";
  const char* rule_columns =
      "quote(id)||'|'||quote(app_id)||'|'||quote(name)||'|'||quote(enabled)||'|'||quote(priority)";
  const char* preset_columns = "quote(id)||'|'||quote(name)";
  const char* correction_columns = "quote(id)||'|'||quote(created_at)||'|'||quote(history_id)";
  // Integer columns accept JSON integers that fit in 64 bits: priority 9223372036854775807 is
  // kept, one more gives 0, and so do 2.5, 2.0 and 1e3. Flags accept true or false alone, so
  // "enabled":1 gives 1 merely by default, while "favorite":1 gives 0. An empty string is still a
  // string id and is kept. audioFilePath leaves its column NULL and survives in raw_json.
  const Case cases[] = {
      {"appPromptRules", R"({"id":"r1","enabled":false,"priority":2.5})", "'r1'|NULL|NULL|0|0"},
      {"appPromptRules", R"({"id":"r2","appId":"com.apple.TextEdit","name":"Notes","enabled":true,"priority":7})",
       "'r2'|'com.apple.TextEdit'|'Notes'|1|7"},
      {"appPromptRules", R"({"id":"r3"})", "'r3'|NULL|NULL|1|0"},
      {"appPromptRules", R"({"id":"r4","enabled":"false","priority":2.0})", "'r4'|NULL|NULL|1|0"},
      {"appPromptRules", R"({"id":"r5","enabled":1,"priority":1e3})", "'r5'|NULL|NULL|1|0"},
      {"appPromptRules", R"({"id":"r6","priority":-3,"name":5,"appId":null})", "'r6'|NULL|NULL|1|-3"},
      {"appPromptRules", R"({"id":"r7","priority":9223372036854775807})", "'r7'|NULL|NULL|1|9223372036854775807"},
      {"appPromptRules", R"({"id":"r8","priority":9223372036854775808})", "'r8'|NULL|NULL|1|0"},
      {"appPromptRules", R"({"id":5})", "'unknown'|NULL|NULL|1|0"},
      {"appPromptRules", R"({"id":""})", "''|NULL|NULL|1|0"},
      {"appPromptRules", R"("just text")", "'unknown'|NULL|NULL|1|0"},
      {"history",
       R"({"id":"h1","timestamp":1700000000000,"favorite":true,"charCount":12,"durationSec":3,"isEmpty":false,)"
       R"("appId":"com.x","appName":"X","audioFilePath":"/a.wav"})",
       "'h1'|1700000000000|1|12|3.0|0|'com.x'|'X'|NULL"},
      {"history", R"({"id":"h2","timestamp":1.5,"favorite":1,"charCount":"12","durationSec":0.25,"isEmpty":true})",
       "'h2'|0|0|0|0.25|1|NULL|NULL|NULL"},
      {"history", "42", "'unknown'|0|0|0|0.0|0|NULL|NULL|NULL"},
      {"promptPresets", R"({"id":"p1","name":"意图"})", "'p1'|'意图'"},
      {"promptPresets", R"({"id":"p2","name":["x"]})", "'p2'|NULL"},
      {"manualCorrections", R"({"id":"m1","createdAt":99,"historyId":"h1"})", "'m1'|99|'h1'"},
      {"manualCorrections", R"({"id":"m2","createdAt":"99","historyId":7})", "'m2'|0|NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.element);
    const Json element = J(c.element);
    // Replaces the whole table, so the queries below need no WHERE to find this element's row.
    ASSERT_TRUE(store_->set(c.key, Json::array({element})));
    const Collection* collection = find_collection(c.key);
    ASSERT_NE(collection, nullptr);
    // The key is a char pointer, so one side has to be a string_view; comparing two pointers would
    // compare addresses and not the text.
    const char* columns = c.key == std::string_view("history")          ? history_columns
                          : c.key == std::string_view("appPromptRules") ? rule_columns
                          : c.key == std::string_view("promptPresets")  ? preset_columns
                                                                        : correction_columns;
    EXPECT_EQ(raw().one(std::string("SELECT ") + columns + " FROM " + std::string(collection->table)), c.columns);
    EXPECT_EQ(raw().one("SELECT raw_json FROM " + std::string(collection->table)), canonical_json(element).value());
    // The element comes back from raw_json and not from the columns: an id of 5 returns as 5
    // although its column says 'unknown', and even a bare 42 survives.
    EXPECT_EQ(store_->get(c.key), Json::array({sorted_members(element)}));
  }
}

// A replacement is all or nothing. It breaks halfway, at the second insert, so without a rollback
// the first new row would stay and the old elements would be missing.
TEST_F(StoreTest, FailedReplacementKeepsThePreviousElements) {
  for (const Collection& collection : kCollections) {
    SCOPED_TRACE(collection.key);
    const Json previous = J(R"([{"id":"a","v":1},{"id":"b","v":2}])");
    ASSERT_TRUE(store_->set(collection.key, previous));
    // Neither element has a string id: both become "unknown" and the second
    // insert breaks the primary key.
    auto written = store_->set(collection.key, J(R"([{"v":3},{"id":4}])"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), StoreError::Kind::Database);
    EXPECT_EQ(written.error().text(), "UNIQUE constraint failed: " + std::string(collection.table) + ".id");
    // A transaction left open would also spoil the next pass, which uses the same connection.
    EXPECT_FALSE(in_transaction());
    // The members of these elements are already in sorted order, so they compare without
    // sorted_members.
    EXPECT_EQ(store_->get(collection.key), previous);
  }
}

TEST_F(StoreTest, UnreadableCollectionRowsAreLeftOut) {
  // The rows go in out of order and with damaged ones between them: 'b' is broken JSON and 'c'
  // holds a blob where text is expected. A bad row costs just itself, and the good ones come back
  // by list_order, 0 then 4, with the gap ignored.
  raw().exec(R"sql(
    INSERT INTO prompt_presets (id, list_order, raw_json) VALUES ('d', 4, '{"id":"d"}');
    INSERT INTO prompt_presets (id, list_order, raw_json) VALUES ('a', 0, '{"id":"a"}');
    INSERT INTO prompt_presets (id, list_order, raw_json) VALUES ('b', 1, '{"id": broken');
    INSERT INTO prompt_presets (id, list_order, raw_json) VALUES ('c', 2, X'7B7D');
    INSERT INTO prompt_presets (id, list_order, raw_json) VALUES ('e', 3, '');
  )sql");
  EXPECT_EQ(store_->get("promptPresets"), J(R"([{"id":"a"},{"id":"d"}])"));
}

// --- trigger key ---------------------------------------------------------------

TEST_F(StoreTest, CommittingTheTriggerKeyRetiresShortcutsAndWritesBothKeysAtOnce) {
  // The two shortcut rows must go with the commit, while 'theme' must outlive both the commit and
  // the later clear.
  raw().exec(R"sql(
    INSERT INTO app_settings VALUES ('shortcutPTTCombo', '"ctrl+space"', 1);
    INSERT INTO app_settings VALUES ('shortcutHandsFree', '"ctrl+h"', 1);
    INSERT INTO app_settings VALUES ('theme', '"dark"', 1);
  )sql");
  ASSERT_TRUE(store_->commit_voice_trigger_key("RightOption", 1));
  EXPECT_EQ(raw().one("SELECT count(*) FROM app_settings WHERE key LIKE 'shortcut%'"), "0");
  // The key name is stored as a JSON string, so its quotes are part of the text; the version is a
  // bare number.
  EXPECT_EQ(stored_text("voiceTriggerKey"), "\"RightOption\"");
  EXPECT_EQ(stored_text("voiceTriggerSetupVersion"), "1");
  // One distinct time over the two rows means that both were stamped with the same value.
  EXPECT_EQ(raw().one("SELECT count(DISTINCT updated_at) FROM app_settings WHERE key IN "
                      "('voiceTriggerKey','voiceTriggerSetupVersion')"),
            "1");
  EXPECT_EQ(store_->get("voiceTriggerKey"), "RightOption");
  EXPECT_EQ(store_->get("voiceTriggerSetupVersion"), 1);

  // Committing again overwrites both rows. The version is the largest 32-bit unsigned value, which
  // would turn negative if it passed through a signed 32-bit type.
  ASSERT_TRUE(store_->commit_voice_trigger_key("F13", 4294967295u));
  EXPECT_EQ(stored_text("voiceTriggerKey"), "\"F13\"");
  EXPECT_EQ(stored_text("voiceTriggerSetupVersion"), "4294967295");

  ASSERT_TRUE(store_->clear_voice_trigger_key());
  EXPECT_EQ(raw().one("SELECT count(*) FROM app_settings WHERE key LIKE 'voiceTrigger%'"), "0");
  EXPECT_EQ(stored_text("theme"), "\"dark\"");
}

TEST_F(StoreTest, FailedTriggerKeyCommitChangesNothing) {
  // The trigger refuses the version row alone, so the commit fails partway. RAISE(ABORT) undoes
  // just the statement that hit it; what the same transaction did before, such as removing the
  // shortcut, comes back only if the store rolls back.
  raw().exec(R"sql(
    INSERT INTO app_settings VALUES ('shortcutPTTCombo', '"ctrl+space"', 1);
    INSERT INTO app_settings VALUES ('voiceTriggerKey', '"F13"', 1);
    CREATE TRIGGER refuse_version BEFORE INSERT ON app_settings WHEN NEW.key = 'voiceTriggerSetupVersion'
      BEGIN SELECT RAISE(ABORT, 'version refused'); END;
  )sql");
  // Includes updated_at, so that rewriting a row with the same value would be noticed too, and
  // sorts by key to make the two lists comparable.
  const auto before = raw().rows("SELECT key, value_json, updated_at FROM app_settings ORDER BY key");
  auto committed = store_->commit_voice_trigger_key("RightControl", 1);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().text(), "version refused");
  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(raw().rows("SELECT key, value_json, updated_at FROM app_settings ORDER BY key"), before);
  // The connection is usable afterwards.
  EXPECT_TRUE(store_->set("theme", "dark"));
}

// --- usage totals --------------------------------------------------------------

TEST(ParseStats, ReadsBothTotalsByTheirOwnRules) {
  struct Case {
    // No value stands for a missing row, as opposed to text that cannot be used.
    std::optional<std::string_view> text;
    std::int64_t chars;
    double seconds;
  };
  // The character total takes only integers that fit in 64 bits: 1.5, 2.0, 1e3 and
  // 9223372036854775808 all give 0 and are not rounded or clamped, while -5 is kept. The duration
  // takes any number, whole or not, but no string or boolean. Each member is judged alone, so a
  // bad totalChars of 1.5 still leaves the duration at 2.25.
  const Case cases[] = {
      {std::nullopt, 0, 0.0},
      {"not json", 0, 0.0},
      {"null", 0, 0.0},
      {"[1,2]", 0, 0.0},
      {R"({"totalDurationSec":0,"totalChars":0})", 0, 0.0},
      {R"({"totalChars":-5,"totalDurationSec":"3"})", -5, 0.0},
      {R"({"totalChars":12,"totalDurationSec":3})", 12, 3.0},
      {R"({"totalChars":1.5,"totalDurationSec":2.25})", 0, 2.25},
      {R"({"totalChars":2.0})", 0, 0.0},
      {R"({"totalChars":1e3})", 0, 0.0},
      {R"({"totalChars":true,"totalDurationSec":true})", 0, 0.0},
      {R"({"totalChars":9223372036854775807,"totalDurationSec":1e2})", std::numeric_limits<std::int64_t>::max(), 100.0},
      {R"({"totalChars":9223372036854775808})", 0, 0.0},
      {R"({"totalChars":-9223372036854775808})", std::numeric_limits<std::int64_t>::min(), 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? std::string(*c.text) : "<none>");
    const UsageTotals totals = parse_stats(c.text);
    EXPECT_EQ(totals.total_chars, c.chars);
    EXPECT_DOUBLE_EQ(totals.total_duration_sec, c.seconds);
  }
}

}  // namespace
}  // namespace murla::storage
