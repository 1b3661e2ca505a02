// The store commands end to end: a page's call through the command handler
// into a real store on a temporary folder.

#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

#include "support/command_test_support.h"

namespace murla::commands::storage {
namespace {

using murla::testing::CommandHarness;
using murla::testing::failed;
using murla::testing::J;
using murla::testing::ok;

// Sends store_get, store_set and store_delete through the command handler and judges a write by
// reading it back. Reads tell apart an ordinary key, which is null until written, a seeded
// setting, which has a default, and a collection, which is an array. Protected keys can be read
// but not changed by these commands, so their values are put in place through the store object.
// The last test makes the database itself refuse a write and compares the command's error with the
// store's.
constexpr const char* kRefused = "受保护设置必须通过专用原生命令修改";

TEST(StoreCommandsTest, WrittenValuesAreReadBack) {
  CommandHarness harness;
  EXPECT_EQ(harness.invoke("store_get", R"({"key":"theme"})"), ok(nullptr));
  // A seeded setting answers its default although nothing was written.
  EXPECT_EQ(harness.invoke("store_get", R"({"key":"activePresetId"})"), ok("intent"));

  EXPECT_EQ(harness.invoke("store_set", R"({"key":"theme","value":"dark"})"), ok(nullptr));
  EXPECT_EQ(harness.invoke("store_get", R"({"key":"theme"})"), ok("dark"));

  // Objects come back with their members sorted by name.
  EXPECT_EQ(harness.invoke("store_set", R"({"key":"server.language","value":{"b":[1,2.5],"a":{"d":1,"c":null}}})"),
            ok(nullptr));
  // Compared as text, because the order of the members is what this checks. Sorting reaches nested
  // objects too, while arrays keep their order.
  EXPECT_EQ(compact_json(harness.invoke("store_get", R"({"key":"server.language"})")["value"]),
            R"({"a":{"c":null,"d":1},"b":[1,2.5]})");

  // A null is a value: the seeded default does not come back.
  EXPECT_EQ(harness.invoke("store_set", R"({"key":"selectedMic","value":null})"), ok(nullptr));
  EXPECT_EQ(harness.invoke("store_get", R"({"key":"selectedMic"})"), ok(nullptr));

  // Collections are written and read whole.
  EXPECT_EQ(harness.invoke("store_set", R"({"key":"promptPresets","value":[{"id":"p2","name":"B"},{"id":"p1"}]})"),
            ok(nullptr));
  // Neither the entries nor their members are rearranged: p2 still comes before p1.
  EXPECT_EQ(harness.invoke("store_get", R"({"key":"promptPresets"})"),
            ok(J(R"([{"id":"p2","name":"B"},{"id":"p1"}])")));
  EXPECT_EQ(harness.invoke("store_delete", R"({"key":"promptPresets"})"), ok(nullptr));
  // A deleted collection reads as an empty array, not as null like an ordinary key.
  EXPECT_EQ(harness.invoke("store_get", R"({"key":"promptPresets"})"), ok(Json::array()));
}

TEST(StoreCommandsTest, DeletingASeededSettingGivesItsDefaultAgain) {
  CommandHarness harness;
  ASSERT_EQ(harness.invoke("store_set", R"({"key":"stats","value":{"totalChars":12,"totalDurationSec":3.5}})"),
            ok(nullptr));
  EXPECT_EQ(harness.invoke("store_get", R"({"key":"stats"})"), ok(J(R"({"totalChars":12,"totalDurationSec":3.5})")));
  EXPECT_EQ(harness.invoke("store_delete", R"({"key":"stats"})"), ok(nullptr));
  // The default is compared as text as well; its members are not in name order, so it does not go
  // through the sorting seen for written objects.
  EXPECT_EQ(compact_json(harness.invoke("store_get", R"({"key":"stats"})")["value"]),
            R"({"totalDurationSec":0,"totalChars":0})");
  // Deleting what is not there succeeds.
  EXPECT_EQ(harness.invoke("store_delete", R"({"key":"neverWritten"})"), ok(nullptr));
}

TEST(StoreCommandsTest, ProtectedKeysAreRefusedAndLeftAsTheyWere) {
  CommandHarness harness;
  ASSERT_TRUE(harness.store);
  // Written through the store, since store_set refuses this key.
  ASSERT_TRUE(harness.store->set("backendBaseUrl", "http://127.0.0.1:8787").ok());
  // One call stores both the key and the setup version, which two of the cases below read back.
  ASSERT_TRUE(harness.store->commit_voice_trigger_key("F13", 1).ok());

  struct Case {
    const char* key;
    Json kept;
  };
  const Case cases[] = {
      {"backendBaseUrl", "http://127.0.0.1:8787"},
      {"voiceTriggerKey", "F13"},
      {"voiceTriggerSetupVersion", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Json key_only{{"key", c.key}};
    // The new value differs from each kept one, so a write that slipped through would show in the
    // read below.
    EXPECT_EQ(harness.invoke_with("store_set", Json{{"key", c.key}, {"value", "changed"}}), failed(kRefused));
    EXPECT_EQ(harness.invoke_with("store_delete", key_only), failed(kRefused));
    EXPECT_EQ(harness.invoke_with("store_get", key_only), ok(c.kept));
  }
  // Keys are compared byte for byte: another letter case is an ordinary setting.
  EXPECT_EQ(harness.invoke("store_set", R"({"key":"BackendBaseUrl","value":"x"})"), ok(nullptr));
  EXPECT_EQ(harness.invoke("store_get", R"({"key":"backendBaseUrl"})"), ok("http://127.0.0.1:8787"));
}

TEST(StoreCommandsTest, ADatabaseFailureAnswersTheDatabaseText) {
  CommandHarness harness;
  ASSERT_TRUE(harness.store);
  // A trigger that refuses one key stands in for a failing database.
  sqlite3* raw = nullptr;
  // A second connection to the file the harness's store has open. It is closed again before the
  // store writes.
  ASSERT_EQ(sqlite3_open((harness.tmp / "data" / "murla.db").c_str(), &raw), SQLITE_OK);
  char* message = nullptr;
  // The trigger belongs to the database, so it also applies to the store's connection. It aborts
  // only inserts of this one key and leaves other settings writable.
  const int rc = sqlite3_exec(raw,
                              "CREATE TRIGGER refuse_blocked BEFORE INSERT ON app_settings WHEN NEW.key = 'blocked' "
                              "BEGIN SELECT RAISE(ABORT, 'blocked by the test'); END;",
                              nullptr, nullptr, &message);
  // SQLite leaves message null on success, and sqlite3_free accepts null.
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(raw);

  // The store is asked directly first, so the command can be held to the same error text.
  const auto direct = harness.store->set("blocked", 1);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(harness.invoke("store_set", R"({"key":"blocked","value":1})"), failed(direct.error().text()));
  EXPECT_EQ(direct.error().text(), "blocked by the test");
  // The aborted insert left no row, so the key reads as never written.
  EXPECT_EQ(harness.invoke("store_get", R"({"key":"blocked"})"), ok(nullptr));
}

}  // namespace
}  // namespace murla::commands::storage
