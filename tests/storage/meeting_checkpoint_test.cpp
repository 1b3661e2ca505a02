// Checkpoints ordered by revision and transitions guarded by status and
// recovery claim, on real database files.

#include <gtest/gtest.h>

#include "storage/meeting/records.h"
#include "storage/meeting_test_support.h"
#include "storage/store_test_support.h"

namespace murla::testing {
namespace {

using storage::meeting::MeetingCheckpointResult;

constexpr const char* kClaim = "2c5ea4c0-4067-11e9-8bad-9b1deb4d3b7d";
constexpr const char* kOtherClaim = "9b1deb4d-3b7d-4bad-9bdd-2b0d7b3dcb6d";

class MeetingCheckpointTest : public StoreFixture {
 protected:
  void create(const std::string& id, MeetingStatus status = MeetingStatus::Recording) {
    auto created = store_->meeting_create_placeholder(session_record(id, status), segment_record(id));
    ASSERT_TRUE(created) << created.error().text();
  }

  MeetingCheckpointResult checkpoint(const MeetingCheckpointInput& input) {
    auto result = store_->meeting_checkpoint(input);
    EXPECT_TRUE(result) << result.error().text();
    return result ? result.value() : MeetingCheckpointResult{};
  }

  std::string segment_row(const std::string& id) {
    return raw().one(
        "SELECT transcript_revision, stable_text, draft_text, status, updated_at FROM meeting_segments "
        "WHERE id = " +
        RawDb::quote(id));
  }
  std::string session_row(const std::string& id) {
    return raw().one("SELECT status, duration_sec, last_checkpoint_at, updated_at FROM meeting_sessions WHERE id = " +
                     RawDb::quote(id));
  }
  // Both tables, whole, to show that a refusal or an error wrote nothing.
  std::vector<std::string> everything() {
    auto rows = raw().rows("SELECT * FROM meeting_sessions ORDER BY id");
    for (auto& row : raw().rows("SELECT * FROM meeting_segments ORDER BY id")) rows.push_back(std::move(row));
    return rows;
  }
};

TEST_F(MeetingCheckpointTest, ACheckpointWritesTheSegmentAndTheMeetingsStatusDurationAndTimes) {
  create("m1", MeetingStatus::Promoting);
  const auto result = checkpoint(checkpoint_input("m1", 0, 1, 2000));
  EXPECT_EQ(result, (MeetingCheckpointResult{true, 1, 2000}));
  EXPECT_EQ(segment_row("m1-segment-0"), "1|stable r1|draft r1|draft|2000");
  EXPECT_EQ(session_row("m1"), "recording|1.0|2000|2000");

  // A new segment is inserted with the checkpoint's time as its creation and
  // no end; an update keeps ended_at and created_at.
  raw().exec("UPDATE meeting_segments SET ended_at = 1999");
  auto next = checkpoint_input("m1", 1, 1, 3000);
  next.end_offset_ms = 61'000;
  next.status = MeetingSegmentStatus::Final;
  checkpoint(next);
  checkpoint(checkpoint_input("m1", 0, 2, 3100));
  EXPECT_EQ(raw().rows("SELECT segment_index, ended_at, end_offset_ms, status, created_at, updated_at "
                       "FROM meeting_segments ORDER BY segment_index"),
            (std::vector<std::string>{"0|1999|NULL|draft|1000|3100", "1|NULL|61000|final|3000|3000"}));
  // Title, end, reason, claim and audio capture of the meeting stay.
  EXPECT_EQ(raw().one("SELECT title, ended_at, recovery_reason, recovery_claim_id, audio_capture_enabled "
                      "FROM meeting_sessions"),
            "Meeting m1|NULL|NULL|NULL|0");
}

TEST_F(MeetingCheckpointTest, CheckpointsAreOrderedByRevision) {
  struct Step {
    std::int64_t revision;
    std::int64_t at;
    MeetingCheckpointResult expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string stored;  // the segment's revision and stable text afterwards
  };
  const Case cases[] = {
      {"older after newer", {{5, 2000, {true, 5, 2000}}, {4, 3000, {false, 5, 2000}}}, "5|stable r5"},
      {"same twice", {{5, 2000, {true, 5, 2000}}, {5, 3000, {true, 5, 3000}}}, "5|stable r5"},
      {"rising", {{1, 2000, {true, 1, 2000}}, {7, 3000, {true, 7, 3000}}}, "7|stable r7"},
      {"zero after one",
       {{1, 2000, {true, 1, 2000}}, {0, 3000, {false, 1, 2000}}, {2, 4000, {true, 2, 4000}}},
       "2|stable r2"},
  };
  int meeting = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "m" + std::to_string(++meeting);
    create(id);
    for (const Step& step : c.steps) {
      EXPECT_EQ(checkpoint(checkpoint_input(id, 0, step.revision, step.at)), step.expected);
    }
    EXPECT_EQ(raw().one("SELECT transcript_revision, stable_text FROM meeting_segments WHERE meeting_id = " +
                        RawDb::quote(id)),
              c.stored);
    EXPECT_EQ(raw().one("SELECT last_checkpoint_at FROM meeting_sessions WHERE id = " + RawDb::quote(id)),
              std::to_string(c.steps.back().expected.last_checkpoint_at));
  }
  // The second of two equal revisions rewrote texts, status and update time.
  auto rewrite = checkpoint_input("m2", 0, 5, 3500);
  rewrite.stable_text = "rewritten";
  rewrite.status = MeetingSegmentStatus::Finalizing;
  checkpoint(rewrite);
  EXPECT_EQ(segment_row("m2-segment-0"), "5|rewritten|draft r5|finalizing|3500");
}

TEST_F(MeetingCheckpointTest, AClosedMeetingTakesCheckpointsOnlyOfItsOwnStatus) {
  int n = 0;
  for (MeetingStatus stored : MeetingStatus::kAll) {
    for (MeetingStatus asked : {MeetingStatus(MeetingStatus::Recording), stored}) {
      SCOPED_TRACE(std::string(stored.name()) + " <- " + std::string(asked.name()));
      const std::string id = "m" + std::to_string(++n);
      create(id);
      checkpoint(checkpoint_input(id, 0, 3, 1500));  // written while it was open
      raw().exec("UPDATE meeting_sessions SET status = " + RawDb::quote(stored.name()) +
                 " WHERE id = " + RawDb::quote(id));
      auto input = checkpoint_input(id, 0, 4, 2000);
      input.session_status = asked;
      const bool refused = stored.is_closed_for_checkpoints() && asked != stored;
      const MeetingCheckpointResult expected =
          refused ? MeetingCheckpointResult{false, 3, 1500} : MeetingCheckpointResult{true, 4, 2000};
      EXPECT_EQ(checkpoint(input), expected);
      const std::string row =
          refused ? std::string(stored.name()) + "|3.0|1500|1500" : std::string(asked.name()) + "|4.0|2000|2000";
      EXPECT_EQ(session_row(id), row);
    }
  }
}

TEST_F(MeetingCheckpointTest, ANewSegmentOfARecoverableMeetingIsNotCreated) {
  create("m1", MeetingStatus::Recoverable);
  EXPECT_EQ(checkpoint(checkpoint_input("m1", 1, 9, 2000)), (MeetingCheckpointResult{false, 9, 1000}));
  EXPECT_EQ(raw().one("SELECT count(*) FROM meeting_segments"), "1");
}

TEST_F(MeetingCheckpointTest, RefusesASegmentWhoseIdentityOrSlotDoesNotMatch) {
  create("m1");
  create("m2");
  create("done", MeetingStatus::Completed);
  const auto before = everything();
  struct Case {
    const char* name;
    MeetingCheckpointInput input;
    std::string error;
  };
  auto other_meeting = checkpoint_input("m2", 0, 1, 2000);
  other_meeting.segment_id = "m1-segment-0";
  auto other_index = checkpoint_input("m1", 3, 1, 2000);
  other_index.segment_id = "m1-segment-0";
  auto slot_taken = checkpoint_input("m1", 0, 1, 2000);
  slot_taken.segment_id = "another-id";
  auto slot_taken_closed = checkpoint_input("done", 0, 1, 2000);
  slot_taken_closed.segment_id = "another-id";
  slot_taken_closed.session_status = MeetingStatus::Completed;
  auto negative_index = checkpoint_input("m1", -1, 1, 2000);
  auto negative_revision = checkpoint_input("m1", 0, -1, 2000);
  negative_revision.segment_id = "fresh";
  negative_revision.segment_index = 5;
  const Case cases[] = {
      {"unknown meeting", checkpoint_input("nobody", 0, 1, 2000), "Query returned no rows"},
      {"segment of another meeting", other_meeting,
       "Invalid parameter name: segment identity does not match checkpoint"},
      {"segment of another index", other_index, "Invalid parameter name: segment identity does not match checkpoint"},
      {"index held by another id", slot_taken, "Invalid parameter name: segment index already belongs to another id"},
      {"index held by another id, same closed status", slot_taken_closed,
       "Invalid parameter name: segment index already belongs to another id"},
      {"negative index", negative_index, "CHECK constraint failed: segment_index >= 0"},
      {"negative revision", negative_revision, "CHECK constraint failed: transcript_revision >= 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = store_->meeting_checkpoint(c.input);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.error);
  }
  // The closed-meeting refusal comes before the slot check.
  slot_taken_closed.session_status = MeetingStatus::Recording;
  EXPECT_EQ(checkpoint(slot_taken_closed), (MeetingCheckpointResult{false, 0, 1000}));
  EXPECT_EQ(everything(), before);
}

TEST_F(MeetingCheckpointTest, ACheckpointWithoutAnAudioPathKeepsTheStoredOne) {
  create("m1");
  auto with_path = checkpoint_input("m1", 0, 1, 2000);
  with_path.audio_file_path = "/audio/first.wav";
  checkpoint(with_path);
  checkpoint(checkpoint_input("m1", 0, 2, 3000));
  EXPECT_EQ(raw().one("SELECT audio_file_path FROM meeting_segments"), "/audio/first.wav");
  with_path = checkpoint_input("m1", 0, 3, 4000);
  with_path.audio_file_path = "/audio/second.wav";
  checkpoint(with_path);
  EXPECT_EQ(raw().one("SELECT audio_file_path FROM meeting_segments"), "/audio/second.wav");
}

TEST_F(MeetingCheckpointTest, AFailedSessionUpdateUndoesTheSegmentWrite) {
  create("m1");
  const auto before = everything();
  raw().exec(
      "CREATE TRIGGER refuse_session_update BEFORE UPDATE ON meeting_sessions "
      "BEGIN SELECT RAISE(ABORT, 'session update refused'); END");
  auto result = store_->meeting_checkpoint(checkpoint_input("m1", 1, 1, 2000));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "session update refused");
  EXPECT_EQ(everything(), before);
}

// --- transitions -------------------------------------------------------------

class MeetingTransitionTest : public MeetingCheckpointTest {
 protected:
  MeetingSessionRecord stored(const std::string& id) {
    auto session = store_->meeting_get(id);
    EXPECT_TRUE(session && session.value());
    return session && session.value() ? session.value()->session : MeetingSessionRecord{};
  }
  void set_claim(const std::string& id, const char* claim) {
    raw().exec("UPDATE meeting_sessions SET recovery_claim_id = " + RawDb::quote(claim) +
               " WHERE id = " + RawDb::quote(id));
  }
};

TEST_F(MeetingTransitionTest, WithoutGuardsOnlyAFinalStatusRefusesAnotherStatus) {
  for (MeetingStatus from : MeetingStatus::kAll) {
    for (MeetingStatus to : MeetingStatus::kAll) {
      SCOPED_TRACE(std::string(from.name()) + " -> " + std::string(to.name()));
      const std::string id = std::string(from.name()) + "-" + std::string(to.name());
      create(id, from);
      const MeetingSessionRecord before = stored(id);
      auto update = status_update(id, to);
      update.ended_at = 4000;
      auto answered = store_->meeting_transition(update);
      ASSERT_TRUE(answered) << answered.error().text();
      const bool refused = from.is_final_for_transitions() && to != from;
      if (refused) {
        EXPECT_EQ(answered.value(), before);
      } else {
        MeetingSessionRecord expected = before;
        expected.status = to;
        expected.duration_sec = 12.5;
        expected.updated_at = 5000;
        expected.ended_at = 4000;
        EXPECT_EQ(answered.value(), expected);
      }
      EXPECT_EQ(stored(id), answered.value());
    }
  }
}

TEST_F(MeetingTransitionTest, TheExpectedStatusAndClaimGuardTheTransition) {
  struct Case {
    const char* name;
    MeetingStatus stored_status;
    const char* stored_claim;  // null: none
    std::optional<MeetingStatus> expected_status;
    std::optional<std::string> expected_claim;
    bool applies;
  };
  const Case cases[] = {
      {"expected status holds, no claim", MeetingStatus::Recoverable, nullptr, MeetingStatus::Recoverable, {}, true},
      {"expected status differs", MeetingStatus::Paused, nullptr, MeetingStatus::Recoverable, {}, false},
      {"expected status holds but a claim is stored",
       MeetingStatus::Recoverable,
       kClaim,
       MeetingStatus::Recoverable,
       {},
       false},
      {"expected status and the stored claim", MeetingStatus::Recoverable, kClaim, MeetingStatus::Recoverable, kClaim,
       true},
      {"expected status and another claim", MeetingStatus::Recoverable, kClaim, MeetingStatus::Recoverable, kOtherClaim,
       false},
      {"expected claim but none stored", MeetingStatus::Recoverable, nullptr, {}, kClaim, false},
      {"expected claim alone, matching", MeetingStatus::Paused, kClaim, {}, kClaim, true},
      {"expected claim in capitals", MeetingStatus::Paused, kClaim, {}, "2C5EA4C0-4067-11E9-8BAD-9B1DEB4D3B7D", false},
      {"no guards, a claim stored", MeetingStatus::Recoverable, kClaim, {}, {}, true},
      {"matching guards, but the stored status is final", MeetingStatus::Completed, kClaim, MeetingStatus::Completed,
       kClaim, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "m" + std::to_string(++n);
    create(id, c.stored_status);
    if (c.stored_claim) set_claim(id, c.stored_claim);
    const MeetingSessionRecord before = stored(id);
    auto update = status_update(id, MeetingStatus::Paused);
    update.expected_status = c.expected_status;
    update.expected_recovery_claim_id = c.expected_claim;
    update.recovery_reason = "user_resumed";
    auto answered = store_->meeting_transition(update);
    ASSERT_TRUE(answered) << answered.error().text();
    if (c.applies) {
      EXPECT_EQ(answered->status, MeetingStatus::Paused);
      EXPECT_EQ(answered->recovery_reason, std::optional<std::string>("user_resumed"));
      // Without recoveryClaimId the stored claim is cleared.
      EXPECT_EQ(answered->recovery_claim_id, std::nullopt);
    } else {
      EXPECT_EQ(answered.value(), before);
    }
    EXPECT_EQ(stored(id), answered.value());
  }
}

TEST_F(MeetingTransitionTest, StoresTheGivenClaimAndLeavesCheckpointFieldsAlone) {
  create("m1");
  checkpoint(checkpoint_input("m1", 0, 2, 1500));
  raw().exec("UPDATE meeting_sessions SET status = 'recoverable', input_session_id = 'i1', audio_capture_enabled = 1");
  const MeetingSessionRecord before = stored("m1");

  auto claim = status_update("m1", MeetingStatus::Recoverable);
  claim.expected_status = MeetingStatus::Recoverable;
  claim.recovery_claim_id = kClaim;
  auto claimed = store_->meeting_transition(claim);
  ASSERT_TRUE(claimed) << claimed.error().text();
  EXPECT_EQ(claimed->recovery_claim_id, std::optional<std::string>(kClaim));
  EXPECT_EQ(claimed->last_checkpoint_at, before.last_checkpoint_at);
  EXPECT_EQ(claimed->title, before.title);
  EXPECT_EQ(claimed->started_at, before.started_at);
  EXPECT_EQ(claimed->input_session_id, before.input_session_id);
  EXPECT_TRUE(claimed->audio_capture_enabled);
  EXPECT_EQ(raw().one("SELECT transcript_revision, updated_at FROM meeting_segments"), "2|1500");

  // A second claim with the stale expectation is refused: the first holds.
  auto stale = claim;
  stale.recovery_claim_id = kOtherClaim;
  auto refused = store_->meeting_transition(stale);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->recovery_claim_id, std::optional<std::string>(kClaim));
}

TEST_F(MeetingTransitionTest, RefusesClaimIdsThatAreNotUuidsAndUnknownMeetings) {
  create("m1");
  const auto before = everything();
  struct Case {
    const char* name;
    std::string meeting;
    std::optional<std::string> expected_claim;
    std::optional<std::string> claim;
    std::string error;
  };
  const Case cases[] = {
      {"expected claim not a UUID, unknown meeting",
       "nobody",
       "not-a-uuid",
       {},
       "Invalid parameter name: recovery claim id must be a UUID"},
      {"claim not a UUID", "m1", {}, "2c5ea4c0", "Invalid parameter name: recovery claim id must be a UUID"},
      {"unknown meeting", "nobody", {}, {}, "Query returned no rows"},
      {"a UUID in 32 digits is not a stored claim",
       "m1",
       {},
       "2c5ea4c0406711e98bad9b1deb4d3b7d",
       "CHECK constraint failed: recovery_claim_id IS NULL OR length(recovery_claim_id) = 36"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto update = status_update(c.meeting, MeetingStatus::Paused);
    update.expected_recovery_claim_id = c.expected_claim;
    update.recovery_claim_id = c.claim;
    auto answered = store_->meeting_transition(update);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().text(), c.error);
  }
  EXPECT_EQ(everything(), before);

  // Braced and URN forms parse as claims to expect (and then do not match
  // the stored text byte for byte).
  set_claim("m1", kClaim);
  for (const std::string& form : {std::string("{") + kClaim + "}", std::string("urn:uuid:") + kClaim}) {
    auto update = status_update("m1", MeetingStatus::Paused);
    update.expected_recovery_claim_id = form;
    auto answered = store_->meeting_transition(update);
    ASSERT_TRUE(answered) << answered.error().text();
    EXPECT_EQ(answered->status, MeetingStatus::Recording);
  }
}

}  // namespace
}  // namespace murla::testing
