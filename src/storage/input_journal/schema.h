#pragma once
// The input-journal tables: the statement batch of the migration that builds
// them. The store's migration runner runs it inside the migration's
// transaction.

#include <string_view>

namespace murla::storage::input_journal {

// Migration 5, "add-encrypted-input-journal": input_sessions,
// input_journal_events, transcript_sync_outbox, recovery_audio_chunks,
// transcript_deletion_outbox, then the indexes input_journal_session_seq and
// transcript_sync_due.
extern const std::string_view kAddEncryptedInputJournal;

}  // namespace murla::storage::input_journal
