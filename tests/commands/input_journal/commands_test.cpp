// The journal commands on a real store file with the in-memory keyring.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/journal_fixture.h"

namespace murla::testing {
namespace {

using Op = platform::keyring::MemoryKeyring::Operation;

std::string error_of(const Status& status) { return status ? "" : status.error().text; }
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "" : result.error().text;
}

class JournalCommandsTest : public JournalFixture {};

TEST_F(JournalCommandsTest, CreatingTwiceKeepsTheFirstStartAndTheFirstKey) {
  create(kSessionA, 1000);
  const auto key = text(journal_crypto::read_session_key(keys_, kSessionA).value());
  create(kSessionA, 5000);
  EXPECT_EQ(session_column(kSessionA,
                           "started_at || '|' || state || '|' || mode || '|' || sync_state || '|' || "
                           "deletion_state"),
            "1000|recording|ordinary|pending|retained");
  EXPECT_EQ(text(journal_crypto::read_session_key(keys_, kSessionA).value()), key);
  EXPECT_EQ(keys_.item_count(), 1u);
  EXPECT_EQ(error_of(journal::create_session(store(), keys_, {"not-a-uuid", 1})), "journal_session_invalid");
}

TEST_F(JournalCommandsTest, APermanentlyDeletedIdIsNotCreatedAgain) {
  create(kSessionA);
  ASSERT_TRUE(journal::request_permanent_deletion(store(), keys_, kSessionA, 4000));
  EXPECT_EQ(error_of(journal::create_session(store(), keys_, {kSessionA, 9000})), "journal session is not retained");
  // No new key, and the session stays deleted.
  EXPECT_EQ(keys_.item_count(), 0u);
  EXPECT_EQ(session_column(kSessionA, "state || '|' || deletion_state"), "deleting|local_deleted_cloud_pending");
}

TEST_F(JournalCommandsTest, AFailedInsertTakesBackOnlyTheKeyItCreated) {
  raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON input_sessions BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(error_of(journal::create_session(store(), keys_, {kSessionA, 1})), "journal_create_storage_failed");
  EXPECT_EQ(keys_.item_count(), 0u);

  keys_.fail(Op::Remove, -25293);
  EXPECT_EQ(error_of(journal::create_session(store(), keys_, {kSessionA, 1})),
            "journal_create_storage_failed_compensation_failed");
  keys_.fail(Op::Remove, std::nullopt);

  // A key that existed before the call is kept.
  EXPECT_EQ(keys_.item_count(), 1u);
  EXPECT_EQ(error_of(journal::create_session(store(), keys_, {kSessionA, 1})), "journal_create_storage_failed");
  EXPECT_EQ(keys_.item_count(), 1u);
}

TEST_F(JournalCommandsTest, EventsAreIdempotentByTheirId) {
  create(kSessionA);
  auto first = append(event(kSessionA, "e1", 0));
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->event_seq, 1);
  EXPECT_EQ(raw().one("SELECT attempt_count || '|' || next_attempt_at FROM transcript_sync_outbox"), "0|0");
  ASSERT_TRUE(append(event(kSessionA, "e2", 1)));

  struct Case {
    journal::AppendJournalEventInput input;
    std::string answer;  // "seq/highest" or the error text
  };
  const Case cases[] = {
      {event(kSessionA, "e1", 0, "transcript_revision", "another text"), "1/2"},
      {event(kSessionA, "e1", 1), "journal idempotency conflict"},
      {event(kSessionA, "e1", 0, "asr_final"), "journal idempotency conflict"},
      {event(kSessionB, "e1", 0), "journal_keychain_read:-25300"},
      {event(kSessionA, "", 0), "journal_event_identity_invalid"},
      {event(kSessionA, std::string(201, 'x'), 0), "journal_event_identity_invalid"},
      {event(kSessionA, "e9", 0, ""), "journal_event_identity_invalid"},
      {event("not-a-uuid", "e9", 0), "journal_session_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.event_id + " " + c.input.event_type + " rev " + std::to_string(c.input.revision));
    auto result = append(c.input);
    EXPECT_EQ(result ? std::to_string(result->event_seq) + "/" + std::to_string(result->highest_local_seq)
                     : result.error().text,
              c.answer);
  }
  EXPECT_EQ(count("input_journal_events", kSessionA), "2");
  EXPECT_EQ(session_column(kSessionA, "highest_local_seq"), "2");
  // An id of 200 bytes is accepted.
  EXPECT_TRUE(append(event(kSessionA, std::string(200, 'x'), 0)));
}

TEST_F(JournalCommandsTest, AnEventIsStoredSealedToItsPlace) {
  create(kSessionA);
  auto input = event(kSessionA, "e1", 3, "asr_final", "hello journal");
  input.start_offset_ms = 120;
  ASSERT_TRUE(append(input));
  EXPECT_EQ(raw().one("SELECT event_seq || '|' || event_type || '|' || revision || '|' || start_offset_ms || '|' || "
                      "coalesce(end_offset_ms, 'NULL') || '|' || created_at FROM input_journal_events"),
            "1|asr_final|3|120|NULL|2000");
  auto events = store().journal_pending_events_due(kSessionA, 0, 10);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ(raw().one("SELECT instr(ciphertext, 'hello') FROM input_journal_events"), "0");
  auto key = journal_crypto::read_session_key(keys_, kSessionA).value();
  auto opened = journal_crypto::decrypt_payload(key.span(), journal_crypto::journal_aad(kSessionA, 1, "asr_final", 3),
                                                events->front().ciphertext_value());
  ASSERT_TRUE(opened);
  EXPECT_EQ(text(opened.value()), "hello journal");
}

TEST_F(JournalCommandsTest, AnEventForASessionWithoutARowFindsNoRow) {
  ASSERT_TRUE(journal_crypto::create_session_key(keys_, kSessionA));
  EXPECT_EQ(error_of(append(event(kSessionA, "e1"))), "journal storage error: Query returned no rows");
}

TEST_F(JournalCommandsTest, ChunkRulesAndIdempotency) {
  create(kSessionA);
  struct Case {
    journal::AppendRecoveryAudioChunkInput input;
    std::string answer;
  };
  auto bad_base64 = chunk(kSessionA, "c", 1, 3, 6);
  bad_base64.pcm_base64 = "AAA";
  const Case cases[] = {
      {chunk(kSessionA, "c1", 1, 3, 2), "recovery_audio_frame_range_invalid"},
      {chunk(kSessionA, "c1", 0, 3, 6), "recovery_audio_frame_range_invalid"},
      {chunk(kSessionA, "c1", 3, 2, 6), "recovery_audio_frame_range_invalid"},
      {chunk(kSessionA, "", 1, 3, 6), "recovery_audio_chunk_id_invalid"},
      {chunk(kSessionA, std::string(201, 'c'), 1, 3, 6), "recovery_audio_chunk_id_invalid"},
      {chunk(kSessionA, "c1", 1, 3, 6, 7999), "recovery_audio_sample_rate_invalid"},
      {chunk(kSessionA, "c1", 1, 3, 6, 192001), "recovery_audio_sample_rate_invalid"},
      {bad_base64, "recovery_audio_base64_invalid"},
      {chunk(kSessionA, "c1", 1, 3, 0), "recovery_audio_chunk_size_invalid"},
      {chunk(kSessionA, "c1", 1, 3, 32769), "recovery_audio_chunk_size_invalid"},
      {chunk(kSessionA, "c1", 1, 3, 6), ""},
      {chunk(kSessionA, "c1", 1, 3, 6), ""},  // a repeat
      {chunk(kSessionA, "c1", 1, 3, 6, 16000, 2), "recovery_audio_idempotency_conflict"},
      {chunk(kSessionA, "c1", 1, 3, 6, 8000), "recovery_audio_idempotency_conflict"},
      {chunk(kSessionA, "c1", 4, 6, 6), "recovery_audio_idempotency_conflict"},
      {chunk(kSessionA, "c2", 5, 6, 6), "recovery_audio_frame_range_not_contiguous"},
      {chunk(kSessionA, "c2", 1, 3, 6), "recovery_audio_frame_range_not_contiguous"},
      {chunk(kSessionA, "c2", 4, 6, 32768, 8000), ""},
      {chunk(kSessionA, "c3", 7, 7, 1, 192000), ""},
      {chunk(kSessionB, "c4", 1, 1, 1), "journal_keychain_read:-25300"},
      {chunk("not-a-uuid", "c4", 1, 1, 1), "journal_session_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.chunk_id.substr(0, 8) + " " + std::to_string(c.input.first_frame_seq) + "-" +
                 std::to_string(c.input.last_frame_seq) + " rate " + std::to_string(c.input.sample_rate));
    EXPECT_EQ(error_of(append(c.input)), c.answer);
  }
  EXPECT_EQ(raw().rows("SELECT chunk_id || ':' || first_frame_seq || '-' || last_frame_seq FROM recovery_audio_chunks "
                       "ORDER BY first_frame_seq"),
            (std::vector<std::string>{"c1:1-3", "c2:4-6", "c3:7-7"}));
}

TEST_F(JournalCommandsTest, AChunkHoldsTheRateAndThePcm) {
  create(kSessionA);
  ASSERT_TRUE(append(chunk(kSessionA, "c1", 1, 2, 4, 16000, 9)));
  sqlite3_stmt* raw_row = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(raw().get(), "SELECT nonce, ciphertext FROM recovery_audio_chunks", -1, &raw_row, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(raw_row), SQLITE_ROW);
  auto blob = [&](int column) {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(raw_row, column));
    return std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(raw_row, column));
  };
  const journal_crypto::EncryptedPayload payload{blob(0), blob(1)};
  sqlite3_finalize(raw_row);
  auto key = journal_crypto::read_session_key(keys_, kSessionA).value();
  auto opened = journal_crypto::decrypt_payload(
      key.span(), journal_crypto::journal_aad(kSessionA, 1, journal_crypto::kRecoveryAudioChunkKind, 2), payload);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::vector<std::uint8_t>(opened->data(), opened->data() + opened->size()),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x3E, 0x80, 9, 9, 9, 9}));
}

TEST_F(JournalCommandsTest, AChunkForASessionNotRetainedIsRefused) {
  ASSERT_TRUE(journal_crypto::create_session_key(keys_, kSessionA));
  EXPECT_EQ(error_of(append(chunk(kSessionA, "c1", 1, 1, 1))), "journal_session_not_retained");
}

TEST_F(JournalCommandsTest, FinaliseAndMarkRecoverableNeedARetainedSession) {
  create(kSessionA);
  ASSERT_TRUE(journal::mark_recoverable(store(), {kSessionA, "stream_error", 1500}));
  EXPECT_EQ(session_column(kSessionA, "state || '|' || updated_at"), "recoverable|1500");
  ASSERT_TRUE(journal::finalize_session(store(), {kSessionA, 2500, 900}));
  EXPECT_EQ(session_column(kSessionA, "state || '|' || ended_at || '|' || active_elapsed_ms || '|' || updated_at"),
            "completed|2500|900|2500");
  ASSERT_TRUE(journal::mark_recoverable(store(), {kSessionA, "app_cleanup", 2600}));
  EXPECT_EQ(session_column(kSessionA, "state"), "recoverable");
  // Appends do not change the state.
  ASSERT_TRUE(journal::finalize_session(store(), {kSessionA, 2700, 900}));
  ASSERT_TRUE(append(event(kSessionA, "late")));
  EXPECT_EQ(session_column(kSessionA, "state"), "completed");

  ASSERT_TRUE(journal::request_permanent_deletion(store(), keys_, kSessionA, 3000));
  for (const char* missing_or_deleted : {kSessionA, kSessionB}) {
    EXPECT_EQ(error_of(journal::finalize_session(store(), {missing_or_deleted, 1, 1})),
              "journal session is not retained");
    EXPECT_EQ(error_of(journal::mark_recoverable(store(), {missing_or_deleted, "x", 1})),
              "journal session is not retained");
  }
  EXPECT_EQ(error_of(journal::finalize_session(store(), {"x", 1, 1})), "journal_session_invalid");
  EXPECT_EQ(error_of(journal::mark_recoverable(store(), {"x", "x", 1})), "journal_session_invalid");
}

TEST_F(JournalCommandsTest, ListingRecoverableSweepsOpenSessionsFirst) {
  create(kSessionA, 3000);
  create(kSessionB, 1000);
  create(kSessionC, 2000);
  ASSERT_TRUE(journal::finalize_session(store(), {kSessionC, 2500, 10}));
  const char* deleting = "0e4f1a9c-2b3d-4e5f-8a9b-0c1d2e3f4a5b";
  create(deleting, 500);
  ASSERT_TRUE(journal::request_permanent_deletion(store(), keys_, deleting, 600));
  raw().exec(std::string("UPDATE input_sessions SET state = 'finalizing' WHERE session_id = ") +
             RawDb::quote(kSessionA));

  for (int round = 0; round < 2; ++round) {
    auto listed = journal::list_recoverable(store());
    ASSERT_TRUE(listed);
    std::vector<std::string> ids;
    for (const auto& status : listed.value()) ids.push_back(status.session_id + ":" + status.state);
    EXPECT_THAT(
        ids, ::testing::ElementsAre(std::string(kSessionB) + ":recoverable", std::string(kSessionA) + ":recoverable"));
  }
  EXPECT_EQ(session_column(kSessionC, "state"), "completed");
  EXPECT_EQ(session_column(deleting, "state"), "deleting");
  // The sweep leaves the update time alone.
  EXPECT_EQ(session_column(kSessionB, "updated_at"), "1000");
}

TEST_F(JournalCommandsTest, StatusAnswersTheNineFieldsInOrder) {
  create(kSessionA, 1234);
  ASSERT_TRUE(append(event(kSessionA, "e1")));
  auto status = journal::load_journal_status(store(), kSessionA);
  ASSERT_TRUE(status);
  EXPECT_EQ(compact_json(journal::to_json(status.value())),
            std::string(R"({"sessionId":")") + kSessionA +
                R"(","state":"recording","startedAt":1234,"endedAt":null,"activeElapsedMs":0,"highestLocalSeq":1,)"
                R"("highestRemoteAckSeq":0,"syncState":"pending","deletionState":"retained"})");
  EXPECT_EQ(error_of(journal::load_journal_status(store(), kSessionB)), "journal_session_not_found");
  EXPECT_EQ(error_of(journal::load_journal_status(store(), "x")), "journal_session_invalid");
  EXPECT_EQ(compact_json(journal::to_json(journal::JournalAppendResult{3, 4})),
            R"({"eventSeq":3,"highestLocalSeq":4})");
}

TEST_F(JournalCommandsTest, ARecordWithAMissingOrIllTypedFieldIsRefused) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"sessionId":"s","startedAt":1})", ""},
      {R"({"sessionId":"s","startedAt":1,"extra":true})", ""},
      {R"({"startedAt":1})", "missing field `sessionId`"},
      {R"({"sessionId":"s","startedAt":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"sessionId":7,"startedAt":1})", "invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_of(journal::read_create_session_input(*parse_json(c.json))), c.error);
  }
  auto optional_offsets = journal::read_append_event_input(*parse_json(
      R"({"eventId":"e","sessionId":"s","eventType":"t","revision":0,"startOffsetMs":null,"text":"","createdAt":1})"));
  ASSERT_TRUE(optional_offsets);
  EXPECT_FALSE(optional_offsets->start_offset_ms);
  EXPECT_FALSE(optional_offsets->end_offset_ms);
  EXPECT_EQ(error_of(journal::read_append_audio_chunk_input(
                *parse_json(R"({"chunkId":"c","sessionId":"s","firstFrameSeq":1,"lastFrameSeq":1,"sampleRate":-1,)"
                            R"("pcmBase64":"","createdAt":1})"))),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(error_of(journal::read_mark_recoverable_input(*parse_json(R"({"sessionId":"s","updatedAt":1})"))),
            "missing field `reasonCode`");
}

// Each reader takes its fields in its own order and answers the text of the
// first one that fails; a value that is not an object has no fields.
TEST(JournalInputRecordsTest, EachReaderRefusesWithTheTextOfItsFirstFailingField) {
  using Reader = std::string (*)(const Json&);
  const Reader create = [](const Json& v) { return error_of(journal::read_create_session_input(v)); };
  const Reader event = [](const Json& v) { return error_of(journal::read_append_event_input(v)); };
  const Reader chunk = [](const Json& v) { return error_of(journal::read_append_audio_chunk_input(v)); };
  const Reader finalize = [](const Json& v) { return error_of(journal::read_finalize_session_input(v)); };
  const Reader recoverable = [](const Json& v) { return error_of(journal::read_mark_recoverable_input(v)); };
  const std::string chunk_head = R"({"chunkId":"c","sessionId":"s","firstFrameSeq":1,"lastFrameSeq":1,"sampleRate":)";
  const std::string chunk_tail = R"(,"pcmBase64":"","createdAt":1})";
  struct Case {
    Reader read;
    std::string json;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {create, "[]", "missing field `sessionId`"},
      {create, R"("s")", "missing field `sessionId`"},
      {create, "null", "missing field `sessionId`"},
      {create, R"({"sessionId":null,"startedAt":1})", "invalid type: null, expected a string"},
      {create, R"({"sessionId":"s","startedAt":null})", "invalid type: null, expected i64"},
      {create, R"({"sessionId":"s","startedAt":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {create, R"({"sessionId":"s","startedAt":-9223372036854775808})", ""},
      {create, R"({"sessionId":5,"startedAt":"x"})", "invalid type: integer `5`, expected a string"},
      {create, R"({"startedAt":"x"})", "missing field `sessionId`"},
      {event, "{}", "missing field `eventId`"},
      {event,
       R"({"eventId":"e","sessionId":"s","eventType":"t","revision":0,"startOffsetMs":"1","text":"",)"
       R"("createdAt":1})",
       "invalid type: string \"1\", expected i64"},
      {event,
       R"({"eventId":"e","sessionId":"s","eventType":"t","revision":0,"endOffsetMs":18446744073709551615,)"
       R"("text":"","createdAt":1})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {event,
       R"({"eventId":"e","sessionId":"s","eventType":"t","revision":0,"startOffsetMs":3,"endOffsetMs":null,)"
       R"("text":""})",
       "missing field `createdAt`"},
      {event, R"({"eventId":"e","sessionId":"s","eventType":"t","revision":1.0,"text":7,"createdAt":1})",
       "invalid type: floating point `1.0`, expected i64"},
      {chunk, "{}", "missing field `chunkId`"},
      {chunk, chunk_head + "4294967295" + chunk_tail, ""},
      {chunk, chunk_head + "0" + chunk_tail, ""},
      {chunk, chunk_head + "4294967296" + chunk_tail, "invalid value: integer `4294967296`, expected u32"},
      {chunk, chunk_head + "18446744073709551615" + chunk_tail,
       "invalid value: integer `18446744073709551615`, expected u32"},
      {chunk, chunk_head + "8000.0" + chunk_tail, "invalid type: floating point `8000.0`, expected u32"},
      {chunk, chunk_head + "null" + chunk_tail, "invalid type: null, expected u32"},
      {chunk, R"({"chunkId":"c","sessionId":"s","firstFrameSeq":1,"lastFrameSeq":1,"pcmBase64":"","createdAt":1})",
       "missing field `sampleRate`"},
      {finalize, "{}", "missing field `sessionId`"},
      {finalize, R"({"sessionId":"s","endedAt":1})", "missing field `activeElapsedMs`"},
      {recoverable, R"({"sessionId":"s","reasonCode":true,"updatedAt":1})",
       "invalid type: boolean `true`, expected a string"},
      {recoverable, R"(["s","r",1])", "missing field `sessionId`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.read(*parse_json(c.json)), c.error);
  }
}

// --- permanent deletion -------------------------------------------------------

class PermanentDeletionTest : public JournalFixture {
 protected:
  void fill(const char* session) {
    create(session);
    ASSERT_TRUE(append(event(session, std::string(session) + "-e1")));
    ASSERT_TRUE(append(event(session, std::string(session) + "-e2")));
    ASSERT_TRUE(append(chunk(session, std::string(session) + "-c1", 1, 2, 4)));
  }
  std::string state(const char* session) {
    return session_column(session, "state || '/' || sync_state || '/' || deletion_state");
  }
};

TEST_F(PermanentDeletionTest, ARequestPurgesEverythingAndQueuesTheRemoteDeletion) {
  fill(kSessionA);
  fill(kSessionB);
  auto status = journal::request_permanent_deletion(store(), keys_, kSessionA, 5000);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->session_id, kSessionA);
  EXPECT_EQ(status->state + "/" + status->sync_state + "/" + status->deletion_state,
            "deleting/pending/local_deleted_cloud_pending");
  EXPECT_EQ(count("input_journal_events", kSessionA), "0");
  EXPECT_EQ(count("recovery_audio_chunks", kSessionA), "0");
  EXPECT_EQ(count("transcript_sync_outbox", kSessionA), "0");
  EXPECT_EQ(raw().one("SELECT session_id || '|' || attempt_count || '|' || next_attempt_at || '|' || created_at FROM "
                      "transcript_deletion_outbox"),
            std::string(kSessionA) + "|0|0|5000");
  EXPECT_EQ(journal_crypto::read_session_key(keys_, kSessionA).error().text, "journal_keychain_read:-25300");
  // The other session is untouched.
  EXPECT_EQ(count("input_journal_events", kSessionB), "2");
  EXPECT_TRUE(journal_crypto::read_session_key(keys_, kSessionB));

  // Appends now fail at the key.
  EXPECT_EQ(error_of(append(event(kSessionA, "e3"))), "journal_keychain_read:-25300");
  EXPECT_EQ(error_of(append(chunk(kSessionA, "c2", 3, 3, 1))), "journal_keychain_read:-25300");
}

TEST_F(PermanentDeletionTest, ARepeatedRequestMovesOnlyTheUpdateTime) {
  fill(kSessionA);
  ASSERT_TRUE(journal::request_permanent_deletion(store(), keys_, kSessionA, 5000));
  ASSERT_TRUE(store().journal_schedule_deletion_retry(kSessionA, 90000, 6000));
  auto again = journal::request_permanent_deletion(store(), keys_, kSessionA, 7000);
  ASSERT_TRUE(again);
  EXPECT_EQ(state(kSessionA), "deleting/pending/local_deleted_cloud_pending");
  EXPECT_EQ(session_column(kSessionA, "updated_at"), "7000");
  EXPECT_EQ(raw().one("SELECT attempt_count || '|' || next_attempt_at || '|' || created_at || '|' || updated_at FROM "
                      "transcript_deletion_outbox"),
            "1|90000|5000|7000");
}

TEST_F(PermanentDeletionTest, AnUnknownSessionIsNotPreparedAndTheKeyringIsNotTouched) {
  EXPECT_EQ(error_of(journal::request_permanent_deletion(store(), keys_, kSessionA, 1)),
            "journal_deletion_prepare_failed");
  EXPECT_EQ(error_of(journal::request_permanent_deletion(store(), keys_, "nope", 1)), "journal_session_invalid");
  EXPECT_EQ(keys_.calls(Op::Remove), 0);
}

TEST_F(PermanentDeletionTest, ARefusedKeyDeletionKeepsThePreparedStateAndTheCiphertext) {
  fill(kSessionA);
  keys_.fail(Op::Remove, -25293);
  EXPECT_EQ(error_of(journal::request_permanent_deletion(store(), keys_, kSessionA, 5000)),
            "journal_keychain_delete:-25293");
  EXPECT_EQ(state(kSessionA), "deleting/pending/local_deleted_cloud_pending");
  EXPECT_EQ(count("transcript_deletion_outbox", kSessionA), "1");
  EXPECT_EQ(count("input_journal_events", kSessionA), "2");
  EXPECT_EQ(count("transcript_sync_outbox", kSessionA), "0");
}

TEST_F(PermanentDeletionTest, AConfirmedDeletionAnswersItsStateAndLosesItsLeftovers) {
  fill(kSessionA);
  // The key deletion failed, and then the backend confirmed the deletion.
  keys_.fail(Op::Remove, -25293);
  ASSERT_FALSE(journal::request_permanent_deletion(store(), keys_, kSessionA, 5000));
  ASSERT_TRUE(store().journal_apply_remote_deletion(kSessionA, 6000));
  keys_.fail(Op::Remove, std::nullopt);

  auto status = journal::request_permanent_deletion(store(), keys_, kSessionA, 7000);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->state + "/" + status->sync_state + "/" + status->deletion_state, "deleted/safe/deleted");
  EXPECT_EQ(session_column(kSessionA, "updated_at"), "6000");
  EXPECT_EQ(count("input_journal_events", kSessionA), "0");
  EXPECT_EQ(count("recovery_audio_chunks", kSessionA), "0");
  EXPECT_EQ(keys_.item_count(), 0u);
}

TEST_F(PermanentDeletionTest, StartUpFinishesEveryUnfinishedDeletion) {
  fill(kSessionA);
  fill(kSessionB);
  fill(kSessionC);
  keys_.fail(Op::Remove, -25293);
  ASSERT_FALSE(journal::request_permanent_deletion(store(), keys_, kSessionB, 5000));
  ASSERT_FALSE(journal::request_permanent_deletion(store(), keys_, kSessionA, 6000));
  ASSERT_FALSE(journal::request_permanent_deletion(store(), keys_, kSessionC, 7000));
  ASSERT_TRUE(store().journal_apply_remote_deletion(kSessionC, 8000));

  // Still refused: all three are attempted and the first error is answered.
  const int before = keys_.calls(Op::Remove);
  EXPECT_EQ(error_of(journal::resume_prepared_deletions(store(), keys_)), "journal_keychain_delete:-25293");
  EXPECT_EQ(keys_.calls(Op::Remove) - before, 3);
  EXPECT_EQ(count("input_journal_events", kSessionA), "2");

  keys_.fail(Op::Remove, std::nullopt);
  ASSERT_TRUE(journal::resume_prepared_deletions(store(), keys_));
  for (const char* session : {kSessionA, kSessionB, kSessionC}) {
    SCOPED_TRACE(session);
    EXPECT_EQ(count("input_journal_events", session), "0");
    EXPECT_EQ(count("recovery_audio_chunks", session), "0");
  }
  EXPECT_EQ(keys_.item_count(), 0u);
  // Each keeps its own update time.
  EXPECT_EQ(session_column(kSessionB, "updated_at"), "5000");
  EXPECT_EQ(session_column(kSessionA, "updated_at"), "6000");
  EXPECT_EQ(state(kSessionC), "deleted/safe/deleted");

  // Nothing is left to do.
  const int finished = keys_.calls(Op::Remove);
  ASSERT_TRUE(journal::resume_prepared_deletions(store(), keys_));
  EXPECT_EQ(keys_.calls(Op::Remove) - finished, 2);  // the two still awaiting the backend
}

}  // namespace
}  // namespace murla::testing
