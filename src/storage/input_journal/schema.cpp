/*
 * Lays out the tables that the journal's store operations read and write. A session row is the
 * root: events and audio chunks refer to it, and a queued upload refers to its event, so deletes
 * cascade downwards. Content is held as nonce and ciphertext, while ids, sequence numbers, times
 * and states stay plain columns that the queries filter and order on.
 */
#include "storage/input_journal/schema.h"

namespace murla::storage::input_journal {

// The deletion outbox has no foreign key, so nothing cascades into it and its rows have to be
// removed by name. SQLite acts on the cascades only while foreign key enforcement is on for the
// connection. The unique frame range stops an exact repeat but not an overlap: 1 to 50 and 40 to
// 60 would both fit, and it is the chunk append that refuses the second.
const std::string_view kAddEncryptedInputJournal = R"sql(
CREATE TABLE input_sessions (
  session_id TEXT PRIMARY KEY,
  mode TEXT NOT NULL CHECK (mode IN ('ordinary','meeting')),
  state TEXT NOT NULL CHECK (state IN ('preparing','recording','promotion_pending','meeting_local','meeting_online','finalizing','completed','recoverable','deleting','deleted')),
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  active_elapsed_ms INTEGER NOT NULL DEFAULT 0,
  highest_local_seq INTEGER NOT NULL DEFAULT 0,
  highest_remote_ack_seq INTEGER NOT NULL DEFAULT 0,
  sync_state TEXT NOT NULL DEFAULT 'pending' CHECK (sync_state IN ('pending','syncing','safe','auth_required','conflict','unsupported')),
  deletion_state TEXT NOT NULL DEFAULT 'retained' CHECK (deletion_state IN ('retained','local_deleted_cloud_pending','deleted')),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE input_journal_events (
  event_id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES input_sessions(session_id) ON DELETE CASCADE,
  event_seq INTEGER NOT NULL CHECK (event_seq > 0),
  event_type TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK (revision >= 0),
  start_offset_ms INTEGER,
  end_offset_ms INTEGER,
  nonce BLOB NOT NULL,
  ciphertext BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE(session_id, event_seq)
);
CREATE TABLE transcript_sync_outbox (
  event_id TEXT PRIMARY KEY REFERENCES input_journal_events(event_id) ON DELETE CASCADE,
  session_id TEXT NOT NULL,
  event_seq INTEGER NOT NULL,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER NOT NULL DEFAULT 0,
  last_http_status INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE(session_id, event_seq)
);
CREATE TABLE recovery_audio_chunks (
  chunk_id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES input_sessions(session_id) ON DELETE CASCADE,
  first_frame_seq INTEGER NOT NULL,
  last_frame_seq INTEGER NOT NULL,
  nonce BLOB NOT NULL,
  ciphertext BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE(session_id, first_frame_seq, last_frame_seq)
);
CREATE TABLE transcript_deletion_outbox (
  session_id TEXT PRIMARY KEY,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX input_journal_session_seq ON input_journal_events(session_id, event_seq);
CREATE INDEX transcript_sync_due ON transcript_sync_outbox(next_attempt_at, session_id, event_seq);
)sql";

}  // namespace murla::storage::input_journal
