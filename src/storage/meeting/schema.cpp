/*
 * Holds the SQL that creates the meeting tables and later changes them, one constant per
 * migration. The migration table in migrations.cpp points at these texts, and each builds on the
 * tables the earlier ones left. A recorded version is not run again, so an edit to a text here
 * does not reach databases that already applied it; a change for those needs a new migration.
 */
#include "storage/meeting/schema.h"

namespace murla::storage::meeting {

// The cascade removes a meeting's segments with its session, which the store's deletes rely on;
// SQLite enforces it only with foreign keys on. The status lists must hold every text the store
// writes, or the write fails.
const std::string_view kAddMeetingStorage = R"sql(
CREATE TABLE meeting_sessions (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('promoting','recording','paused','reconnecting','finalizing','completed','recoverable','failed')),
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  duration_sec REAL NOT NULL DEFAULT 0,
  last_checkpoint_at INTEGER NOT NULL,
  audio_capture_enabled INTEGER NOT NULL DEFAULT 0 CHECK (audio_capture_enabled IN (0, 1)),
  recovery_reason TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE meeting_segments (
  id TEXT PRIMARY KEY,
  meeting_id TEXT NOT NULL REFERENCES meeting_sessions(id) ON DELETE CASCADE,
  segment_index INTEGER NOT NULL CHECK (segment_index >= 0),
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  start_offset_ms INTEGER NOT NULL,
  end_offset_ms INTEGER,
  stable_text TEXT NOT NULL DEFAULT '',
  draft_text TEXT NOT NULL DEFAULT '',
  transcript_revision INTEGER NOT NULL DEFAULT 0 CHECK (transcript_revision >= 0),
  status TEXT NOT NULL CHECK (status IN ('draft','finalizing','final','interrupted')),
  audio_file_path TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE(meeting_id, segment_index)
);
CREATE INDEX idx_meeting_sessions_started_at ON meeting_sessions(started_at DESC);
CREATE INDEX idx_meeting_sessions_status ON meeting_sessions(status);
CREATE INDEX idx_meeting_segments_meeting_index ON meeting_segments(meeting_id, segment_index);
)sql";

// SQLite cannot alter a CHECK in place, hence the copy into new tables. SELECT * copies by
// position, so each _v6 table needs the columns of the old one in the same order. Sessions are
// copied before the segments that refer to them, and the old segments are dropped before the
// sessions they refer to. Dropping a table drops its indexes too, so all three are created again
// at the end.
const std::string_view kAddMeetingLocalStatus = R"sql(
CREATE TABLE meeting_sessions_v6 (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('promoting','meeting_local','recording','paused','reconnecting','finalizing','completed','recoverable','failed')),
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  duration_sec REAL NOT NULL DEFAULT 0,
  last_checkpoint_at INTEGER NOT NULL,
  audio_capture_enabled INTEGER NOT NULL DEFAULT 0 CHECK (audio_capture_enabled IN (0, 1)),
  recovery_reason TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE meeting_segments_v6 (
  id TEXT PRIMARY KEY,
  meeting_id TEXT NOT NULL REFERENCES meeting_sessions_v6(id) ON DELETE CASCADE,
  segment_index INTEGER NOT NULL CHECK (segment_index >= 0),
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  start_offset_ms INTEGER NOT NULL,
  end_offset_ms INTEGER,
  stable_text TEXT NOT NULL DEFAULT '',
  draft_text TEXT NOT NULL DEFAULT '',
  transcript_revision INTEGER NOT NULL DEFAULT 0 CHECK (transcript_revision >= 0),
  status TEXT NOT NULL CHECK (status IN ('draft','finalizing','final','interrupted')),
  audio_file_path TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE(meeting_id, segment_index)
);
INSERT INTO meeting_sessions_v6 SELECT * FROM meeting_sessions;
INSERT INTO meeting_segments_v6 SELECT * FROM meeting_segments;
DROP TABLE meeting_segments;
DROP TABLE meeting_sessions;
ALTER TABLE meeting_sessions_v6 RENAME TO meeting_sessions;
ALTER TABLE meeting_segments_v6 RENAME TO meeting_segments;
CREATE INDEX idx_meeting_sessions_started_at ON meeting_sessions(started_at DESC);
CREATE INDEX idx_meeting_sessions_status ON meeting_sessions(status);
CREATE INDEX idx_meeting_segments_meeting_index ON meeting_segments(meeting_id, segment_index);
)sql";

// Existing sessions get NULL. The column lands at the end of the table, not where kSessionColumns
// lists it, so reads must name their columns.
const std::string_view kBindMeetingInputSession = "ALTER TABLE meeting_sessions ADD COLUMN input_session_id TEXT;";

// NULL means no claim, and existing rows get it. A text of 35 characters, or an empty one, is
// refused, so a claim is cleared with NULL.
const std::string_view kAddMeetingRecoveryClaim =
    "ALTER TABLE meeting_sessions ADD COLUMN recovery_claim_id TEXT "
    "CHECK (recovery_claim_id IS NULL OR length(recovery_claim_id) = 36);";

}  // namespace murla::storage::meeting
