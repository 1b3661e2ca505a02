#pragma once
// A real store on a temporary file with the in-memory keyring, and short
// ways to drive the journal commands.

#include <string>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "commands/input_journal.h"
#include "journal_crypto/journal_crypto.h"
#include "platform/keyring/memory_keyring.h"
#include "storage/store_test_support.h"
#include "support/journal_test_support.h"

namespace murla::testing {

namespace journal = commands::input_journal;

inline constexpr const char* kSessionA = "1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed";
inline constexpr const char* kSessionB = "6ec0bd7f-11c0-43da-975e-2a8ad9ebae0b";
inline constexpr const char* kSessionC = "9a1c7e52-3d0b-4f6e-8c2a-5b7d9e1f3a4c";

class JournalFixture : public StoreFixture {
 protected:
  storage::Storage& store() { return *store_; }

  void create(const char* session, std::int64_t started_at = 1000) {
    auto done = journal::create_session(store(), keys_, {session, started_at});
    ASSERT_TRUE(done) << done.error().text;
  }

  static journal::AppendJournalEventInput event(const char* session, std::string event_id, std::int64_t revision = 0,
                                                std::string type = "transcript_revision",
                                                std::string text = "some words") {
    journal::AppendJournalEventInput input;
    input.event_id = std::move(event_id);
    input.session_id = session;
    input.event_type = std::move(type);
    input.revision = revision;
    input.text = std::move(text);
    input.created_at = 2000;
    return input;
  }

  Result<journal::JournalAppendResult> append(const journal::AppendJournalEventInput& input) {
    return journal::append_event(store(), keys_, input);
  }

  // NOLINTNEXTLINE(readability-function-size): each field of a chunk a test may vary
  static journal::AppendRecoveryAudioChunkInput chunk(const char* session, std::string chunk_id, std::int64_t first,
                                                      std::int64_t last, std::size_t pcm_bytes = 64,
                                                      std::uint32_t rate = 16000, std::uint8_t fill = 1) {
    journal::AppendRecoveryAudioChunkInput input;
    input.chunk_id = std::move(chunk_id);
    input.session_id = session;
    input.first_frame_seq = first;
    input.last_frame_seq = last;
    input.sample_rate = rate;
    input.pcm_base64 = encode_base64(std::vector<std::uint8_t>(pcm_bytes, fill));
    input.created_at = 3000;
    return input;
  }

  Status append(const journal::AppendRecoveryAudioChunkInput& input) {
    return journal::append_audio_chunk(store(), keys_, input);
  }

  // One text column of one session's row.
  std::string session_column(const char* session, const char* column) {
    return raw().one(std::string("SELECT ") + column +
                     " FROM input_sessions WHERE session_id = " + RawDb::quote(session));
  }

  std::string count(const std::string& table, const char* session) {
    return raw().one("SELECT count(*) FROM " + table + " WHERE session_id = " + RawDb::quote(session));
  }

  platform::keyring::MemoryKeyring keys_;
};

}  // namespace murla::testing
