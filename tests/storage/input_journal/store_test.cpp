// The journal's store operations for synchronisation and deletion.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/journal_fixture.h"

namespace murla::testing {
namespace {

class JournalStoreTest : public JournalFixture {
 protected:
  // A session with `events` events in its outbox.
  void session_with_events(const char* session, int events) {
    create(session);
    for (int i = 1; i <= events; ++i) {
      ASSERT_TRUE(append(event(session, std::string(session).substr(0, 8) + "-" + std::to_string(i))));
    }
  }
  std::string outbox(const char* session) {
    const auto rows = raw().rows(std::string("SELECT event_seq FROM transcript_sync_outbox WHERE session_id = ") +
                                 RawDb::quote(session) + " ORDER BY event_seq");
    std::string out;
    for (const auto& row : rows) out += (out.empty() ? "" : ",") + row;
    return out;
  }
};

TEST_F(JournalStoreTest, AcknowledgementsFollowTheOutbox) {
  session_with_events(kSessionA, 3);
  struct Step {
    std::int64_t ack;
    std::string answer;  // "remote/sync" or the error text
    std::string outbox;
  };
  const Step steps[] = {
      {0, "0/pending", "1,2,3"}, {2, "2/pending", "3"},
      {1, "2/pending", "3"},     {4, "journal remote acknowledgement exceeds local sequence", "3"},
      {3, "3/safe", ""},         {0, "3/safe", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.ack);
    auto status = store().journal_apply_remote_ack(kSessionA, step.ack, "receipt", 7000);
    EXPECT_EQ(
        status ? std::to_string(status->highest_remote_ack_seq) + "/" + status->sync_state : status.error().text(),
        step.answer);
    EXPECT_EQ(outbox(kSessionA), step.outbox);
  }
  EXPECT_EQ(store().journal_apply_remote_ack(kSessionB, 0, "r", 1).error().text(),
            "journal storage error: Query returned no rows");
}

TEST_F(JournalStoreTest, AnAcknowledgementForASessionBeingDeletedChangesNothing) {
  session_with_events(kSessionA, 2);
  keys_.fail(platform::keyring::MemoryKeyring::Operation::Remove, -25293);
  ASSERT_FALSE(journal::request_permanent_deletion(store(), keys_, kSessionA, 5000));
  auto status = store().journal_apply_remote_ack(kSessionA, 2, "receipt", 6000);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->sync_state, "pending");
  EXPECT_EQ(status->highest_remote_ack_seq, 0);
  EXPECT_EQ(session_column(kSessionA, "sync_state || '|' || updated_at"), "pending|5000");
}

TEST_F(JournalStoreTest, FailedAttemptsPushTheWholeOutboxBack) {
  session_with_events(kSessionA, 2);
  session_with_events(kSessionB, 1);
  EXPECT_EQ(store().journal_outbox_max_attempt(kSessionA).value(), 0);
  ASSERT_TRUE(store().journal_mark_sync_attempt(kSessionA, 503, 50000, 4000));
  ASSERT_TRUE(store().journal_mark_sync_attempt(kSessionA, std::nullopt, 90000, 4100));
  EXPECT_EQ(store().journal_outbox_max_attempt(kSessionA).value(), 2);
  EXPECT_EQ(
      raw().rows(std::string("SELECT attempt_count || '|' || next_attempt_at || '|' || "
                             "coalesce(last_http_status, 'NULL') || '|' || updated_at FROM transcript_sync_outbox "
                             "WHERE session_id = ") +
                 RawDb::quote(kSessionA)),
      (std::vector<std::string>{"2|90000|NULL|4100", "2|90000|NULL|4100"}));
  EXPECT_EQ(store().journal_outbox_max_attempt(kSessionB).value(), 0);
  EXPECT_TRUE(store().journal_mark_sync_attempt(kSessionC, 500, 1, 1));

  // Nothing is due before its time; at most `limit`, lowest first.
  EXPECT_TRUE(store().journal_pending_events_due(kSessionA, 89999, 10)->empty());
  auto due = store().journal_pending_events_due(kSessionA, 90000, 1);
  ASSERT_TRUE(due);
  ASSERT_EQ(due->size(), 1u);
  EXPECT_EQ(due->front().event_seq, 1);
  EXPECT_EQ(due->front().session_id, kSessionA);
}

TEST_F(JournalStoreTest, ARetryDueFurtherAheadThanAnyBackoffIsDueNow) {
  // An upload and a deletion pushed back to kDue, read with the clock at
  // `now`: a clock set back after the retry was scheduled holds a row no
  // longer than the longest wait a retry is ever given.
  session_with_events(kSessionA, 1);
  create(kSessionB);
  ASSERT_TRUE(journal::request_permanent_deletion(store(), keys_, kSessionB, 5000));
  constexpr std::int64_t kDue = 10'000'000;
  ASSERT_TRUE(store().journal_mark_sync_attempt(kSessionA, 503, kDue, 6000));
  ASSERT_TRUE(store().journal_schedule_deletion_retry(kSessionB, kDue, 6000));
  struct Case {
    const char* clock;
    std::int64_t now;
    bool due;
  };
  const Case cases[] = {
      {"at the due time", kDue, true},
      {"just before it", kDue - 1, false},
      {"the longest retry wait before it", kDue - storage::input_journal::kLongestRetryWaitMs, false},
      {"a millisecond earlier", kDue - storage::input_journal::kLongestRetryWaitMs - 1, true},
      {"an hour before it", kDue - 3'600'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    auto events = store().journal_pending_events_due(kSessionA, c.now, 10);
    ASSERT_TRUE(events);
    EXPECT_EQ(events->size(), c.due ? 1u : 0u);
    auto deletions = store().journal_pending_deletions(c.now, 32);
    ASSERT_TRUE(deletions);
    EXPECT_EQ(deletions->size(), c.due ? 1u : 0u);
  }
}

TEST_F(JournalStoreTest, SyncStateAndItsUnknownSession) {
  session_with_events(kSessionA, 1);
  auto status = store().journal_set_sync_state(kSessionA, "auth_required", 4000);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->sync_state, "auth_required");
  EXPECT_EQ(store().journal_set_sync_state(kSessionB, "conflict", 1).error().text(),
            "journal storage error: Query returned no rows");
  EXPECT_EQ(store().session_status(kSessionB).error().text(), "journal storage error: Query returned no rows");
}

TEST_F(JournalStoreTest, RemoteDeletionNeedsAPreparedSession) {
  create(kSessionA);
  EXPECT_EQ(store().journal_apply_remote_deletion(kSessionA, 1).error().text(), "journal deletion was not prepared");
  EXPECT_EQ(store().journal_apply_remote_deletion(kSessionB, 1).error().text(), "journal deletion was not prepared");
  EXPECT_EQ(store().journal_purge_ciphertext_after_key_delete(kSessionA, 1).error().text(),
            "journal deletion was not prepared");

  ASSERT_TRUE(journal::request_permanent_deletion(store(), keys_, kSessionA, 5000));
  ASSERT_TRUE(store().journal_schedule_deletion_retry(kSessionA, 20000, 5100));
  auto due = store().journal_pending_deletions(20000, 32);
  ASSERT_TRUE(due);
  ASSERT_EQ(due->size(), 1u);
  EXPECT_EQ(due->front().attempt_count, 1);
  EXPECT_TRUE(store().journal_pending_deletions(19999, 32)->empty());

  auto confirmed = store().journal_apply_remote_deletion(kSessionA, 6000);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->state + "/" + confirmed->sync_state + "/" + confirmed->deletion_state, "deleted/safe/deleted");
  EXPECT_EQ(count("transcript_deletion_outbox", kSessionA), "0");
  // Confirming again succeeds and moves the update time.
  raw().exec(std::string("INSERT INTO transcript_deletion_outbox (session_id, created_at, updated_at) VALUES (") +
             RawDb::quote(kSessionA) + ", 1, 1)");
  ASSERT_TRUE(store().journal_apply_remote_deletion(kSessionA, 7000));
  EXPECT_EQ(session_column(kSessionA, "updated_at"), "7000");
  EXPECT_EQ(count("transcript_deletion_outbox", kSessionA), "0");
  EXPECT_TRUE(store().journal_schedule_deletion_retry(kSessionA, 1, 1));
}

TEST_F(JournalStoreTest, PendingDeletionsAreOrderedByDueTimeThenId) {
  for (const char* session : {kSessionC, kSessionB, kSessionA}) {
    create(session);
    ASSERT_TRUE(journal::request_permanent_deletion(store(), keys_, session, 5000));
  }
  ASSERT_TRUE(store().journal_schedule_deletion_retry(kSessionA, 100, 5000));
  auto due = store().journal_pending_deletions(1000, 2);
  ASSERT_TRUE(due);
  ASSERT_EQ(due->size(), 2u);
  EXPECT_EQ(due->at(0).session_id, kSessionB);
  EXPECT_EQ(due->at(1).session_id, kSessionC);
}

}  // namespace
}  // namespace murla::testing
