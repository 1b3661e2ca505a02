// The journal and meeting tables as the migrations leave them: their checks,
// keys and cascades, exercised on the store's own connection.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "storage/storage.h"
#include "store_test_support.h"
#include "support/temp_dir.h"

namespace murla::storage {
namespace {

using murla::testing::open_or_fail;
using murla::testing::RawDb;

// Runs a list of SQL statements in order against one freshly opened store and checks that each
// either succeeds or fails with an exact SQLite message. The steps share the database, so a later
// statement relies on the rows that earlier successful ones left. The list ends by deleting the
// two parent rows, and the counts after the loop, read through RawDb on the same file, show which
// child rows went with them.
TEST(StoreSchema, ChecksKeysAndCascadesOfTheSubsystemTables) {
  murla::testing::TempDir tmp;
  const auto db_path = tmp / "data" / "murla.db";
  auto store = open_or_fail(db_path);
  // Stops here when the open failed, since every step goes through this pointer.
  ASSERT_TRUE(store);

  // The error text is compared whole, and SQLite puts the failed check's own expression into it,
  // so rewording a CHECK in a migration, even just its spacing, breaks the matching step.
  struct Step {
    const char* sql;
    const char* error;  // empty: must succeed
  };
  // Order matters. A CHECK is tested per changed row, so an update without a WHERE would succeed
  // on an empty table and has to follow an accepted insert. The duplicates build on earlier rows
  // too: 'm1-segment-x' has a new id but repeats the pair ('m1', 0) taken by 'm1-segment-0', so
  // the UNIQUE pair fails and not the id.
  const Step steps[] = {
      // Meetings.
      {"INSERT INTO meeting_sessions (id, title, status, started_at, last_checkpoint_at, created_at, updated_at) "
       "VALUES ('m1', 't', 'meeting_local', 1, 1, 1, 1)",
       ""},
      {"INSERT INTO meeting_sessions (id, title, status, started_at, last_checkpoint_at, created_at, updated_at) "
       "VALUES ('m2', 't', 'Recording', 1, 1, 1, 1)",
       "CHECK constraint failed: status IN ('promoting','meeting_local','recording','paused','reconnecting',"
       "'finalizing','completed','recoverable','failed')"},
      {"UPDATE meeting_sessions SET audio_capture_enabled = 2 WHERE id = 'm1'",
       "CHECK constraint failed: audio_capture_enabled IN (0, 1)"},
      {"UPDATE meeting_sessions SET recovery_claim_id = 'short' WHERE id = 'm1'",
       "CHECK constraint failed: recovery_claim_id IS NULL OR length(recovery_claim_id) = 36"},
      {"UPDATE meeting_sessions SET recovery_claim_id = '"
       "cccccccccccccccccccccccccccccccccccc"
       "', "
       "input_session_id = 'any text' WHERE id = 'm1'",
       ""},
      {"INSERT INTO meeting_segments (id, meeting_id, segment_index, started_at, start_offset_ms, status, "
       "created_at, updated_at) VALUES ('m1-segment-0', 'm1', 0, 1, 0, 'draft', 1, 1)",
       ""},
      {"INSERT INTO meeting_segments (id, meeting_id, segment_index, started_at, start_offset_ms, status, "
       "created_at, updated_at) VALUES ('m1-segment-x', 'm1', 0, 1, 0, 'draft', 1, 1)",
       "UNIQUE constraint failed: meeting_segments.meeting_id, meeting_segments.segment_index"},
      {"INSERT INTO meeting_segments (id, meeting_id, segment_index, started_at, start_offset_ms, status, "
       "created_at, updated_at) VALUES ('m1-segment--1', 'm1', -1, 1, 0, 'draft', 1, 1)",
       "CHECK constraint failed: segment_index >= 0"},
      {"UPDATE meeting_segments SET transcript_revision = -1", "CHECK constraint failed: transcript_revision >= 0"},
      {"UPDATE meeting_segments SET status = 'done'",
       "CHECK constraint failed: status IN ('draft','finalizing','final','interrupted')"},
      {"INSERT INTO meeting_segments (id, meeting_id, segment_index, started_at, start_offset_ms, status, "
       "created_at, updated_at) VALUES ('x-segment-0', 'x', 0, 1, 0, 'draft', 1, 1)",
       "FOREIGN KEY constraint failed"},
      // Input journal.
      {"INSERT INTO input_sessions (session_id, mode, state, started_at, created_at, updated_at) "
       "VALUES ('s1', 'ordinary', 'recording', 1, 1, 1)",
       ""},
      {"INSERT INTO input_sessions (session_id, mode, state, started_at, created_at, updated_at) "
       "VALUES ('s2', 'dictation', 'recording', 1, 1, 1)",
       "CHECK constraint failed: mode IN ('ordinary','meeting')"},
      {"UPDATE input_sessions SET sync_state = 'done'",
       "CHECK constraint failed: sync_state IN ('pending','syncing','safe','auth_required','conflict','unsupported')"},
      {"UPDATE input_sessions SET deletion_state = 'gone'",
       "CHECK constraint failed: deletion_state IN ('retained','local_deleted_cloud_pending','deleted')"},
      {"INSERT INTO input_journal_events (event_id, session_id, event_seq, event_type, revision, nonce, ciphertext, "
       "created_at) VALUES ('e1', 's1', 1, 'partial', 0, X'01', X'02', 1)",
       ""},
      {"INSERT INTO input_journal_events (event_id, session_id, event_seq, event_type, revision, nonce, ciphertext, "
       "created_at) VALUES ('e0', 's1', 0, 'partial', 0, X'01', X'02', 1)",
       "CHECK constraint failed: event_seq > 0"},
      {"INSERT INTO input_journal_events (event_id, session_id, event_seq, event_type, revision, nonce, ciphertext, "
       "created_at) VALUES ('e2', 's1', 1, 'partial', 0, X'01', X'02', 1)",
       "UNIQUE constraint failed: input_journal_events.session_id, input_journal_events.event_seq"},
      {"INSERT INTO transcript_sync_outbox (event_id, session_id, event_seq, created_at, updated_at) "
       "VALUES ('e1', 's1', 1, 1, 1)",
       ""},
      {"INSERT INTO recovery_audio_chunks (chunk_id, session_id, first_frame_seq, last_frame_seq, nonce, ciphertext, "
       "created_at) VALUES ('c1', 's1', 1, 10, X'01', X'02', 1)",
       ""},
      {"INSERT INTO transcript_deletion_outbox (session_id, created_at, updated_at) VALUES ('no-such-session', 1, 1)",
       ""},
      // Rows of a deleted session go with it, down to the outbox.
      {"DELETE FROM input_sessions WHERE session_id = 's1'", ""},
      {"DELETE FROM meeting_sessions WHERE id = 'm1'", ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.sql);
    // SQLite enforces foreign keys per connection, so the steps must run on the store's own one;
    // on another, the orphan segment and the cascades could behave differently.
    auto result = store->with_connection([&](sql::Connection& connection) { return connection.execute(step.sql); });
    if (*step.error == '\0') {
      EXPECT_TRUE(result) << result.error().text();
    } else {
      // Has to be an assertion: the next line reads error(), which a successful result does not
      // have.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), step.error);
    }
  }
  RawDb db(db_path);
  // Each of these tables got one accepted row above ('e1' in the first two, then 'c1' and
  // 'm1-segment-0'), so a count of 0 means the cascade removed it, not that the table was empty
  // all along.
  for (const char* table :
       {"input_journal_events", "transcript_sync_outbox", "recovery_audio_chunks", "meeting_segments"}) {
    EXPECT_EQ(db.one(std::string("SELECT count(*) FROM ") + table), "0") << table;
  }
  // The surviving row names 'no-such-session' and was accepted while foreign keys were enforced:
  // this table is not tied to input_sessions, so an entry needs no session row to exist.
  EXPECT_EQ(db.one("SELECT count(*) FROM transcript_deletion_outbox"), "1");
}

}  // namespace
}  // namespace murla::storage
