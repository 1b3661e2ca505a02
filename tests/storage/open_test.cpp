// Opening the store: the private folder and files, the connection settings,
// the migration runner and its bookkeeping.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "storage/migrations.h"
#include "storage/schema.h"
#include "storage/storage.h"
#include "store_test_support.h"
#include "support/temp_dir.h"

namespace murla::storage {
namespace {

namespace fs = std::filesystem;
using murla::testing::mode_of;
using murla::testing::open_or_fail;
using murla::testing::RawDb;
using murla::testing::sibling;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

const std::vector<std::string> kAllMigrations = {
    "1|init-sqlite-storage",        "2|add-audio-file-path",         "3|retire-combination-shortcuts",
    "4|add-meeting-storage",        "5|add-encrypted-input-journal", "6|add-meeting-local-status",
    "7|bind-meeting-input-session", "8|add-meeting-recovery-claim",
};

const std::vector<std::string> kSeededRows = {
    "autoLaunch|false",
    "audioRetentionEnabled|false",
    "audioRetentionDays|0",
    "selectedMic|\"\"",
    "hotwords|[]",
    "builtinHotwordSets|{\"ai\":false}",
    "stats|{\"totalDurationSec\":0,\"totalChars\":0}",
    "activePresetId|\"intent\"",
};

std::vector<std::string> recorded_migrations(RawDb& db) {
  return db.rows("SELECT version, name FROM schema_migrations ORDER BY version");
}

class StorageOpenTest : public ::testing::Test {
 protected:
  // New files would be 0644 and folders 0755 without the store's own modes.
  murla::testing::ScopedUmask umask_{022};
  murla::testing::TempDir tmp_;
  fs::path folder_ = tmp_ / "share" / "com.murla.desktop";
  fs::path db_path_ = folder_ / "murla.db";
};

TEST_F(StorageOpenTest, FreshOpenCreatesPrivateFilesRecordsEveryMigrationAndSeeds) {
  const std::int64_t before = now_ms();
  auto store = open_or_fail(db_path_);
  ASSERT_TRUE(store);
  const std::int64_t after = now_ms();

  EXPECT_EQ(mode_of(folder_), 0700);
  EXPECT_EQ(mode_of(db_path_), 0600);
  EXPECT_EQ(mode_of(sibling(db_path_, "-wal")), 0600);
  EXPECT_EQ(mode_of(sibling(db_path_, "-shm")), 0600);

  RawDb db(db_path_);
  EXPECT_THAT(recorded_migrations(db), ElementsAreArray(kAllMigrations));
  // Each record carries the time its migration finished, in order.
  const auto times = db.rows("SELECT applied_at FROM schema_migrations ORDER BY version");
  ASSERT_EQ(times.size(), 8u);
  std::int64_t previous = before;
  for (const auto& text : times) {
    const std::int64_t at = std::stoll(text);
    EXPECT_GE(at, previous);
    EXPECT_LE(at, after);
    previous = at;
  }

  // The seeded rows hold their texts exactly, in seeding order, with one time.
  EXPECT_THAT(db.rows("SELECT key, value_json FROM app_settings ORDER BY rowid"), ElementsAreArray(kSeededRows));
  EXPECT_EQ(db.one("SELECT count(DISTINCT updated_at) FROM app_settings"), "1");

  EXPECT_THAT(db.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              ElementsAre("app_prompt_rules", "app_settings", "db_meta", "history_records", "input_journal_events",
                          "input_sessions", "manual_corrections", "meeting_segments", "meeting_sessions",
                          "prompt_presets", "recovery_audio_chunks", "schema_migrations", "transcript_deletion_outbox",
                          "transcript_sync_outbox"));
  EXPECT_THAT(
      db.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
      ElementsAre("idx_app_prompt_rules_order", "idx_history_records_favorite", "idx_history_records_order",
                  "idx_history_records_timestamp", "idx_manual_corrections_order", "idx_meeting_segments_meeting_index",
                  "idx_meeting_sessions_started_at", "idx_meeting_sessions_status", "idx_prompt_presets_order",
                  "input_journal_session_seq", "transcript_sync_due"));
  EXPECT_THAT(db.columns("history_records"),
              ElementsAre("id", "list_order", "timestamp", "favorite", "char_count", "duration_sec", "is_empty",
                          "app_id", "app_name", "raw_json", "audio_file_path"));
  EXPECT_THAT(db.columns("meeting_sessions"),
              ElementsAre("id", "title", "status", "started_at", "ended_at", "duration_sec", "last_checkpoint_at",
                          "audio_capture_enabled", "recovery_reason", "created_at", "updated_at", "input_session_id",
                          "recovery_claim_id"));
}

TEST_F(StorageOpenTest, ConnectionRunsWithTheFixedSettings) {
  auto store = open_or_fail(db_path_);
  ASSERT_TRUE(store);
  struct Case {
    const char* pragma;
    std::string expected;
  };
  const Case cases[] = {
      {"PRAGMA journal_mode", "wal"}, {"PRAGMA foreign_keys", "1"},   {"PRAGMA secure_delete", "1"},
      {"PRAGMA synchronous", "2"},    {"PRAGMA busy_timeout", "250"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pragma);
    const std::string value = store->with_connection([&](sql::Connection& connection) -> std::string {
      auto statement = connection.prepare(c.pragma);
      if (!statement) return "prepare failed: " + statement.error().text();
      auto row = statement->step();
      if (!row || !row.value()) return "no row";
      return statement->column_text(0);
    });
    EXPECT_EQ(value, c.expected);
  }
}

TEST_F(StorageOpenTest, ReopenRepairsModesAndRerunsNothing) {
  ASSERT_TRUE(open_or_fail(db_path_));
  std::vector<std::string> records, settings;
  {
    RawDb db(db_path_);
    records = db.rows("SELECT version, name, applied_at FROM schema_migrations ORDER BY version");
    settings = db.rows("SELECT key, value_json, updated_at FROM app_settings ORDER BY key");
  }
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(db_path_,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(mode_of(folder_), 0755);
  ASSERT_EQ(mode_of(db_path_), 0644);

  auto store = open_or_fail(db_path_);
  ASSERT_TRUE(store);
  EXPECT_EQ(mode_of(folder_), 0700);
  EXPECT_EQ(mode_of(db_path_), 0600);
  RawDb db(db_path_);
  EXPECT_EQ(db.rows("SELECT version, name, applied_at FROM schema_migrations ORDER BY version"), records);
  EXPECT_EQ(db.rows("SELECT key, value_json, updated_at FROM app_settings ORDER BY key"), settings);
}

TEST_F(StorageOpenTest, LeftoverLogAndSharedMemoryFilesAreMadePrivate) {
  ASSERT_TRUE(open_or_fail(db_path_));
  // A second connection keeps the log and shared-memory files in place, as a
  // copy of the process that could not take the single-instance lock would.
  RawDb other(db_path_);
  EXPECT_EQ(other.one("SELECT count(*) FROM app_settings"), "8");
  const fs::path wal = sibling(db_path_, "-wal");
  const fs::path shm = sibling(db_path_, "-shm");
  ASSERT_TRUE(fs::exists(wal));
  ASSERT_TRUE(fs::exists(shm));
  const auto loose = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(wal, loose);
  fs::permissions(shm, loose);

  auto store = open_or_fail(db_path_);
  ASSERT_TRUE(store);
  EXPECT_EQ(mode_of(wal), 0600);
  EXPECT_EQ(mode_of(shm), 0600);
}

TEST_F(StorageOpenTest, MissingParentsAreCreatedAndOnlyTheDataFolderIsRestricted) {
  ASSERT_TRUE(open_or_fail(db_path_));
  EXPECT_EQ(mode_of(tmp_ / "share"), 0755);
  EXPECT_EQ(mode_of(folder_), 0700);
}

TEST_F(StorageOpenTest, DataFolderUnderALinkedParentOpens) {
  fs::create_directory(tmp_ / "real-home");
  fs::create_directory_symlink(tmp_ / "real-home", tmp_ / "home-link");
  const fs::path db_path = tmp_ / "home-link" / "com.murla.desktop" / "murla.db";
  auto store = open_or_fail(db_path);
  ASSERT_TRUE(store);
  EXPECT_TRUE(fs::is_regular_file(tmp_ / "real-home" / "com.murla.desktop" / "murla.db"));
  EXPECT_EQ(mode_of(tmp_ / "real-home" / "com.murla.desktop"), 0700);
}

TEST_F(StorageOpenTest, UnusableDataFolderIsRefusedAndNothingIsCreated) {
  struct Case {
    const char* name;
    void (*arrange)(const fs::path& root, const fs::path& data);
  };
  const Case cases[] = {
      {"link to an existing folder",
       [](const fs::path& root, const fs::path& data) {
         fs::create_directory(root / "target");
         fs::create_directory_symlink(root / "target", data);
       }},
      {"dangling link",
       [](const fs::path& root, const fs::path& data) { fs::create_directory_symlink(root / "target", data); }},
      {"link to a link to a folder",
       [](const fs::path& root, const fs::path& data) {
         fs::create_directory(root / "target");
         fs::create_directory_symlink(root / "target", root / "hop");
         fs::create_directory_symlink(root / "hop", data);
       }},
      {"a file in place of the folder", [](const fs::path&, const fs::path& data) { std::ofstream(data) << "x"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    murla::testing::TempDir root;
    const fs::path data = root / "com.murla.desktop";
    c.arrange(root.path(), data);
    auto opened = Storage::open(data / "murla.db");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), StoreError::Kind::InvalidPath);
    EXPECT_EQ(opened.error().text(), "Invalid path: " + data.string());
    if (fs::exists(root / "target")) {
      EXPECT_TRUE(fs::is_empty(root / "target"));
      EXPECT_EQ(mode_of(root / "target"), 0755);
    }
  }
}

TEST_F(StorageOpenTest, LinkInPlaceOfTheDatabaseFileIsRefused) {
  fs::create_directories(folder_);
  const fs::path elsewhere = tmp_ / "elsewhere.db";
  RawDb(elsewhere).exec("CREATE TABLE untouched (x);");
  fs::create_symlink(elsewhere, db_path_);

  auto opened = Storage::open(db_path_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(opened.error().text(), "unable to open database file");
  RawDb db(elsewhere);
  EXPECT_THAT(db.rows("SELECT name FROM sqlite_master"), ElementsAre("untouched"));
}

// A database written by a build that knew migrations 1 to `last` only.
void build_legacy_database(const fs::path& db_path, int last) {
  fs::create_directories(db_path.parent_path());
  RawDb db(db_path);
  db.exec(R"sql(
    CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at INTEGER NOT NULL);
    CREATE TABLE db_meta (key TEXT PRIMARY KEY, value_json TEXT NOT NULL, updated_at INTEGER NOT NULL);
    CREATE TABLE app_settings (key TEXT PRIMARY KEY, value_json TEXT NOT NULL, updated_at INTEGER NOT NULL);
    CREATE TABLE history_records (id TEXT PRIMARY KEY, list_order INTEGER NOT NULL,
      timestamp INTEGER NOT NULL DEFAULT 0, favorite INTEGER NOT NULL DEFAULT 0,
      char_count INTEGER NOT NULL DEFAULT 0, duration_sec REAL NOT NULL DEFAULT 0,
      is_empty INTEGER NOT NULL DEFAULT 0, app_id TEXT, app_name TEXT, raw_json TEXT NOT NULL,
      audio_file_path TEXT);
    CREATE INDEX idx_history_records_order ON history_records(list_order);
    CREATE INDEX idx_history_records_timestamp ON history_records(timestamp DESC);
    CREATE INDEX idx_history_records_favorite ON history_records(favorite, list_order);
    CREATE TABLE manual_corrections (id TEXT PRIMARY KEY, list_order INTEGER NOT NULL,
      created_at INTEGER NOT NULL DEFAULT 0, history_id TEXT, raw_json TEXT NOT NULL);
    CREATE INDEX idx_manual_corrections_order ON manual_corrections(list_order);
    CREATE TABLE prompt_presets (id TEXT PRIMARY KEY, list_order INTEGER NOT NULL, name TEXT, raw_json TEXT NOT NULL);
    CREATE INDEX idx_prompt_presets_order ON prompt_presets(list_order);
    CREATE TABLE app_prompt_rules (id TEXT PRIMARY KEY, list_order INTEGER NOT NULL, app_id TEXT, name TEXT,
      enabled INTEGER NOT NULL DEFAULT 1, priority INTEGER NOT NULL DEFAULT 0, raw_json TEXT NOT NULL);
    CREATE INDEX idx_app_prompt_rules_order ON app_prompt_rules(list_order);
    INSERT INTO history_records (id, list_order, char_count, raw_json, audio_file_path)
      VALUES ('h1', 0, 5, '{"id":"h1"}', '/audio/h1.wav');
    INSERT INTO app_settings VALUES ('shortcutPTTCombo', '"ctrl+space"', 10);
    INSERT INTO app_settings VALUES ('shortcutHandsFree', '"ctrl+h"', 10);
    INSERT INTO app_settings VALUES ('theme', '"dark"', 10);
    INSERT INTO app_settings VALUES ('stats', '{"totalChars":5,"totalDurationSec":1.5}', 10);
  )sql");
  const char* names[] = {"init-sqlite-storage", "add-audio-file-path", "retire-combination-shortcuts"};
  for (int version = 1; version <= last; ++version) {
    db.exec("INSERT INTO schema_migrations VALUES (" + std::to_string(version) + ", " +
            RawDb::quote(names[version - 1]) + ", " + std::to_string(1000 + version) + ")");
  }
}

TEST_F(StorageOpenTest, OlderDatabaseGetsTheMissingMigrationsOnly) {
  struct Case {
    int last_recorded;
    std::vector<std::string> settings_after;
  };
  const Case cases[] = {
      // Migration 3 is recorded: the retired shortcuts it would remove stay.
      {3,
       {"shortcutHandsFree|\"ctrl+h\"", "shortcutPTTCombo|\"ctrl+space\"",
        "stats|{\"totalChars\":5,\"totalDurationSec\":1.5}", "theme|\"dark\""}},
      // Migration 3 runs and removes them; nothing else is touched.
      {2, {"stats|{\"totalChars\":5,\"totalDurationSec\":1.5}", "theme|\"dark\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("recorded through " + std::to_string(c.last_recorded));
    murla::testing::TempDir tmp;
    const fs::path db_path = tmp / "data" / "murla.db";
    build_legacy_database(db_path, c.last_recorded);

    auto store = open_or_fail(db_path);
    ASSERT_TRUE(store);
    RawDb db(db_path);
    EXPECT_THAT(recorded_migrations(db), ElementsAreArray(kAllMigrations));
    for (int version = 1; version <= c.last_recorded; ++version) {
      EXPECT_EQ(db.one("SELECT applied_at FROM schema_migrations WHERE version = " + std::to_string(version)),
                std::to_string(1000 + version));
    }
    EXPECT_EQ(db.rows("SELECT key, value_json FROM app_settings WHERE key IN "
                      "('shortcutPTTCombo','shortcutHandsFree','theme','stats') ORDER BY key"),
              c.settings_after);
    // The seeded settings that were missing are there now.
    EXPECT_EQ(db.one("SELECT value_json FROM app_settings WHERE key = 'activePresetId'"), "\"intent\"");
    EXPECT_EQ(db.one("SELECT id, char_count, audio_file_path FROM history_records"), "h1|5|/audio/h1.wav");
    for (const char* table : {"meeting_sessions", "meeting_segments", "input_sessions", "input_journal_events",
                              "transcript_sync_outbox", "recovery_audio_chunks", "transcript_deletion_outbox"}) {
      EXPECT_TRUE(db.has_object(table)) << table;
    }
  }
}

TEST_F(StorageOpenTest, FailingMigrationIsRolledBackAloneAndTheNextOpenResumesThere) {
  struct Case {
    const char* name;
    // Run on the empty database before the first open.
    const char* arrange;
    const char* error;
    std::vector<std::string> recorded;
    // Objects that must not exist after the failed open.
    std::vector<const char*> absent;
    // Makes the failing migration possible again.
    const char* repair;
  };
  const std::vector<std::string> first_four(kAllMigrations.begin(), kAllMigrations.begin() + 4);
  const Case cases[] = {
      {"migration 1: a table holds the name of its last index",
       "CREATE TABLE idx_app_prompt_rules_order (x);",
       "there is already a table named idx_app_prompt_rules_order",
       {},
       {"db_meta", "app_settings", "history_records", "idx_history_records_order", "manual_corrections",
        "prompt_presets", "app_prompt_rules", "meeting_sessions"},
       "DROP TABLE idx_app_prompt_rules_order;"},
      {"migration 2: its column exists without its record",
       "CREATE TABLE history_records (id TEXT PRIMARY KEY, list_order INTEGER NOT NULL, "
       "timestamp INTEGER NOT NULL DEFAULT 0, favorite INTEGER NOT NULL DEFAULT 0, "
       "char_count INTEGER NOT NULL DEFAULT 0, duration_sec REAL NOT NULL DEFAULT 0, "
       "is_empty INTEGER NOT NULL DEFAULT 0, app_id TEXT, app_name TEXT, raw_json TEXT NOT NULL, "
       "audio_file_path TEXT);",
       "duplicate column name: audio_file_path",
       {"1|init-sqlite-storage"},
       {"meeting_sessions", "input_sessions"},
       "ALTER TABLE history_records DROP COLUMN audio_file_path;"},
      {"migration 5: input_sessions exists already",
       "CREATE TABLE input_sessions (x);",
       "table input_sessions already exists",
       first_four,
       {"input_journal_events", "transcript_sync_outbox", "recovery_audio_chunks", "transcript_deletion_outbox",
        "input_journal_session_seq", "transcript_sync_due", "meeting_sessions_v6"},
       "DROP TABLE input_sessions;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    murla::testing::TempDir tmp;
    const fs::path db_path = tmp / "data" / "murla.db";
    fs::create_directories(db_path.parent_path());
    RawDb(db_path).exec(c.arrange);

    auto opened = Storage::open(db_path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), StoreError::Kind::Database);
    EXPECT_EQ(opened.error().text(), c.error);
    {
      RawDb db(db_path);
      EXPECT_EQ(recorded_migrations(db), c.recorded);
      for (const char* name : c.absent) EXPECT_FALSE(db.has_object(name)) << name;
      if (db.has_object("meeting_sessions")) {
        // Migrations after the failed one were not attempted.
        EXPECT_THAT(db.columns("meeting_sessions"), Not(::testing::Contains("input_session_id")));
      }
      // Seeding runs only after every migration.
      if (db.has_object("app_settings")) {
        EXPECT_EQ(db.one("SELECT count(*) FROM app_settings"), "0");
      }
      db.exec(c.repair);
    }

    auto store = open_or_fail(db_path);
    ASSERT_TRUE(store);
    RawDb db(db_path);
    EXPECT_THAT(recorded_migrations(db), ElementsAreArray(kAllMigrations));
    EXPECT_EQ(db.one("SELECT count(*) FROM app_settings"), "8");
  }
}

TEST_F(StorageOpenTest, MeetingRebuildKeepsRowsIndexesAndCascade) {
  fs::create_directories(folder_);
  const char* session_columns =
      "quote(id)||'|'||quote(title)||'|'||quote(status)||'|'||quote(started_at)||'|'||quote(ended_at)||'|'||"
      "quote(duration_sec)||'|'||quote(last_checkpoint_at)||'|'||quote(audio_capture_enabled)||'|'||"
      "quote(recovery_reason)||'|'||quote(created_at)||'|'||quote(updated_at)";
  const char* segment_columns =
      "quote(id)||'|'||quote(meeting_id)||'|'||quote(segment_index)||'|'||quote(started_at)||'|'||"
      "quote(ended_at)||'|'||quote(start_offset_ms)||'|'||quote(end_offset_ms)||'|'||quote(stable_text)||'|'||"
      "quote(draft_text)||'|'||quote(transcript_revision)||'|'||quote(status)||'|'||quote(audio_file_path)||'|'||"
      "quote(created_at)||'|'||quote(updated_at)";
  std::vector<std::string> sessions, segments;
  {
    // A database of a build that knew migrations 1 to 5.
    RawDb db(db_path_);
    db.exec(std::string(schema::kCreateSchemaMigrations));
    sql::Connection connection(db.get());
    for (const Migration& migration : migrations()) {
      if (migration.version > 5) break;
      auto applied = apply_migration(connection, migration);
      ASSERT_TRUE(applied) << applied.error().text();
    }
    db.exec(R"sql(
      PRAGMA foreign_keys = ON;
      INSERT INTO meeting_sessions VALUES ('m1', 'Weekly ''sync''', 'paused', 1000, NULL, 61.25, 1500, 1,
        'app restarted', 900, 1600);
      INSERT INTO meeting_sessions VALUES ('m2', '评审会', 'completed', 2000, 3000, 0.5, 2999, 0, NULL, 1990, 3001);
      INSERT INTO meeting_segments VALUES ('m1-segment-0', 'm1', 0, 1000, NULL, 0, 30000, 'stable one', 'draft',
        4, 'final', '/audio/m1-0.wav', 1000, 1200);
      INSERT INTO meeting_segments VALUES ('m1-segment-1', 'm1', 1, 1300, 1400, 30000, NULL, '', '', 0,
        'interrupted', NULL, 1300, 1400);
      INSERT INTO meeting_segments VALUES ('m2-segment-0', 'm2', 0, 2000, NULL, 0, NULL, '文本', '', 1, 'draft',
        NULL, 2000, 2100);
    )sql");
    sessions = db.rows(std::string("SELECT ") + session_columns + " FROM meeting_sessions ORDER BY id");
    segments = db.rows(std::string("SELECT ") + segment_columns + " FROM meeting_segments ORDER BY id");
    ASSERT_EQ(sessions.size(), 2u);
    ASSERT_EQ(segments.size(), 3u);
  }

  auto store = open_or_fail(db_path_);
  ASSERT_TRUE(store);
  RawDb db(db_path_);
  db.exec("PRAGMA foreign_keys = ON;");
  EXPECT_THAT(recorded_migrations(db), ElementsAreArray(kAllMigrations));
  EXPECT_EQ(db.rows(std::string("SELECT ") + session_columns + " FROM meeting_sessions ORDER BY id"), sessions);
  EXPECT_EQ(db.rows(std::string("SELECT ") + segment_columns + " FROM meeting_segments ORDER BY id"), segments);
  EXPECT_EQ(db.rows("SELECT input_session_id, recovery_claim_id FROM meeting_sessions"),
            (std::vector<std::string>{"NULL|NULL", "NULL|NULL"}));
  EXPECT_THAT(
      db.rows("SELECT name || '@' || tbl_name FROM sqlite_master WHERE type = 'index' AND name LIKE "
              "'idx_meeting%' ORDER BY name"),
      ElementsAre("idx_meeting_segments_meeting_index@meeting_segments",
                  "idx_meeting_sessions_started_at@meeting_sessions", "idx_meeting_sessions_status@meeting_sessions"));
  EXPECT_THAT(db.rows("SELECT \"table\" || '.' || \"to\" || ' ' || on_delete FROM "
                      "pragma_foreign_key_list('meeting_segments')"),
              ElementsAre("meeting_sessions.id CASCADE"));
  EXPECT_FALSE(db.has_object("meeting_sessions_v6"));
  EXPECT_FALSE(db.has_object("meeting_segments_v6"));

  // The rebuilt tables take the new status and still cascade on the store's
  // own connection.
  auto changed = store->with_connection([](sql::Connection& connection) -> Result<void, StoreError> {
    if (auto updated = connection.execute("UPDATE meeting_sessions SET status = 'meeting_local' WHERE id = 'm2'");
        !updated) {
      return updated;
    }
    return connection.execute("DELETE FROM meeting_sessions WHERE id = 'm1'");
  });
  ASSERT_TRUE(changed) << changed.error().text();
  EXPECT_THAT(db.rows("SELECT id FROM meeting_segments ORDER BY id"), ElementsAre("m2-segment-0"));
  EXPECT_EQ(db.one("SELECT status FROM meeting_sessions"), "meeting_local");
}

TEST_F(StorageOpenTest, RecordsOfUnknownVersionsAreIgnored) {
  ASSERT_TRUE(open_or_fail(db_path_));
  RawDb(db_path_).exec("INSERT INTO schema_migrations VALUES (9, 'from-a-newer-build', 5);");
  auto store = open_or_fail(db_path_);
  ASSERT_TRUE(store);
  RawDb db(db_path_);
  auto expected = kAllMigrations;
  expected.push_back("9|from-a-newer-build");
  EXPECT_THAT(recorded_migrations(db), ElementsAreArray(expected));
  auto exists =
      store->with_connection([](sql::Connection& connection) { return Storage::migration_exists(connection, 9); });
  ASSERT_TRUE(exists);
  EXPECT_TRUE(exists.value());
  auto missing =
      store->with_connection([](sql::Connection& connection) { return Storage::migration_exists(connection, 10); });
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing.value());
}

TEST_F(StorageOpenTest, FailedSeedingFailsTheOpenAndKeepsTheRowsBeforeIt) {
  ASSERT_TRUE(open_or_fail(db_path_));
  RawDb(db_path_).exec(R"sql(
    DELETE FROM app_settings WHERE key IN ('autoLaunch', 'activePresetId');
    CREATE TRIGGER refuse_preset BEFORE INSERT ON app_settings WHEN NEW.key = 'activePresetId'
      BEGIN SELECT RAISE(ABORT, 'preset refused'); END;
  )sql");

  auto opened = Storage::open(db_path_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "preset refused");
  RawDb db(db_path_);
  EXPECT_EQ(db.one("SELECT value_json FROM app_settings WHERE key = 'autoLaunch'"), "false");
  EXPECT_EQ(db.one("SELECT count(*) FROM app_settings WHERE key = 'activePresetId'"), "0");

  db.exec("DROP TRIGGER refuse_preset;");
  ASSERT_TRUE(open_or_fail(db_path_));
  EXPECT_EQ(db.one("SELECT value_json FROM app_settings WHERE key = 'activePresetId'"), "\"intent\"");
}

TEST_F(StorageOpenTest, FileThatIsNotADatabaseFailsWithSqlitesMessage) {
  fs::create_directories(folder_);
  std::ofstream(db_path_) << "this is not a database, just text long enough to fill a header of one hundred bytes "
                             "and a little more beyond it";
  auto opened = Storage::open(db_path_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(opened.error().text(), "file is not a database");
}

}  // namespace
}  // namespace murla::storage
