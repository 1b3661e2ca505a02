// The meeting store's reads, placeholders, deletion, audio paths, audio
// capture switch and start-up recovery, on real database files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "storage/meeting/records.h"
#include "storage/meeting_test_support.h"
#include "storage/store_test_support.h"

namespace murla::testing {
namespace {

using storage::meeting::MeetingAudioPath;
using storage::meeting::MeetingDetail;
using storage::meeting::MeetingListQuery;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class MeetingStoreTest : public StoreFixture {
 protected:
  // A placeholder with segments 0 .. segments-1 (the later ones written by
  // checkpoints of the same meeting).
  MeetingDetail create(const std::string& id, MeetingStatus status = MeetingStatus::Promoting,
                       std::int64_t started_at = 1000) {
    auto created = store_->meeting_create_placeholder(session_record(id, status, started_at), segment_record(id));
    EXPECT_TRUE(created) << created.error().text();
    return created ? created.value() : MeetingDetail{};
  }

  std::string count(std::string_view table) { return raw().one("SELECT count(*) FROM " + std::string(table)); }

  std::vector<std::string> listed_ids(const std::optional<MeetingListQuery>& query) {
    auto listed = store_->meeting_list(query);
    EXPECT_TRUE(listed) << listed.error().text();
    std::vector<std::string> ids;
    if (listed) {
      for (const auto& session : listed.value()) ids.push_back(session.id);
    }
    return ids;
  }
};

TEST_F(MeetingStoreTest, APlaceholderReadsBackAsStoredAndDeletesWithItsSegments) {
  MeetingSessionRecord session = session_record("m1");
  session.input_session_id = "2c5ea4c0-4067-11e9-8bad-9b1deb4d3b7d";
  session.audio_capture_enabled = true;
  MeetingSegmentRecord segment = segment_record("m1");
  segment.ended_at = 1500;
  auto created = store_->meeting_create_placeholder(session, segment);
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(created.value(), (MeetingDetail{session, {segment}}));

  auto read = store_->meeting_get("m1");
  ASSERT_TRUE(read);
  ASSERT_TRUE(read.value());
  EXPECT_EQ(*read.value(), created.value());
  EXPECT_EQ(raw().one("SELECT audio_capture_enabled, ended_at FROM meeting_sessions"), "1|NULL");
  EXPECT_EQ(raw().one("SELECT ended_at FROM meeting_segments"), "1500");

  auto unknown = store_->meeting_get("nobody");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown.value());

  auto deleted = store_->meeting_delete("m1");
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted.value());
  EXPECT_EQ(count("meeting_sessions"), "0");
  EXPECT_EQ(count("meeting_segments"), "0");
  auto again = store_->meeting_delete("m1");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again.value());
}

TEST_F(MeetingStoreTest, APlaceholderIsWrittenWholeOrNotAtAll) {
  // The segment names another meeting: refused before anything is written,
  // also for a new session id.
  auto foreign = store_->meeting_create_placeholder(session_record("m1"), segment_record("m2"));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().text(), "Invalid parameter name: segment.meetingId must match session.id");
  EXPECT_EQ(count("meeting_sessions"), "0");

  create("m1");
  // An existing session id fails on its key.
  auto same_session = store_->meeting_create_placeholder(session_record("m1"), segment_record("m1", 1));
  ASSERT_FALSE(same_session);
  EXPECT_EQ(same_session.error().text(), "UNIQUE constraint failed: meeting_sessions.id");
  // A new session whose segment id exists: the session insert is rolled back too.
  MeetingSegmentRecord taken = segment_record("m2");
  taken.id = segment_id("m1", 0);
  auto same_segment = store_->meeting_create_placeholder(session_record("m2"), taken);
  ASSERT_FALSE(same_segment);
  EXPECT_EQ(same_segment.error().text(), "UNIQUE constraint failed: meeting_segments.id");
  // A column check refuses a negative index.
  auto negative = store_->meeting_create_placeholder(session_record("m3"), segment_record("m3", -1));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().text(), "CHECK constraint failed: segment_index >= 0");

  EXPECT_EQ(raw().rows("SELECT id FROM meeting_sessions"), std::vector<std::string>{"m1"});
  EXPECT_EQ(count("meeting_segments"), "1");
}

TEST_F(MeetingStoreTest, ListsNewestStartFirstWithinItsBounds) {
  // m1 is the oldest, m5 the newest; m2 and m4 are recoverable.
  for (int i = 1; i <= 5; ++i) {
    create("m" + std::to_string(i), i % 2 == 0 ? MeetingStatus::Recoverable : MeetingStatus::Recording,
           i * std::int64_t{1000});
  }
  const auto page = [](std::optional<std::int64_t> limit, std::optional<std::int64_t> offset,
                       std::optional<MeetingStatus> status = std::nullopt) {
    return std::optional<MeetingListQuery>(MeetingListQuery{status, limit, offset});
  };
  const std::vector<std::string> all = {"m5", "m4", "m3", "m2", "m1"};
  struct Case {
    const char* name;
    std::optional<MeetingListQuery> query;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"no query", std::nullopt, all},
      {"empty query", page(std::nullopt, std::nullopt), all},
      {"limit 0", page(0, std::nullopt), {}},
      {"negative limit", page(-4, std::nullopt), {}},
      {"limit 2", page(2, std::nullopt), {"m5", "m4"}},
      {"offset 3", page(std::nullopt, 3), {"m2", "m1"}},
      {"negative offset", page(2, -7), {"m5", "m4"}},
      {"limit and offset", page(2, 1), {"m4", "m3"}},
      {"status", page(std::nullopt, std::nullopt, MeetingStatus::Recoverable), {"m4", "m2"}},
      {"status and offset", page(5, 1, MeetingStatus::Recoverable), {"m2"}},
      {"status nobody has", page(std::nullopt, std::nullopt, MeetingStatus::Failed), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listed_ids(c.query), c.ids);
  }
}

TEST_F(MeetingStoreTest, AStoredStatusOutsideTheVocabularyFailsEveryReadThatMeetsIt) {
  create("m1");
  create("m2", MeetingStatus::Recording, 2000);
  raw().exec(
      "PRAGMA ignore_check_constraints = ON; UPDATE meeting_sessions SET status = 'Recording' WHERE id = 'm2'; "
      "UPDATE meeting_segments SET status = 'dr\"a\\ft\n' WHERE meeting_id = 'm1'");
  const std::string session_text = "Conversion error from type Text at index: 2, invalid meeting status \"Recording\"";

  auto listed = store_->meeting_list(std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), session_text);
  auto got = store_->meeting_get("m2");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), session_text);
  auto segment = store_->meeting_get("m1");
  ASSERT_FALSE(segment);
  EXPECT_EQ(segment.error().text(),
            "Conversion error from type Text at index: 10, invalid meeting status \"dr\\\"a\\\\ft\\n\"");
}

TEST_F(MeetingStoreTest, DiscardsOnlyAPlaceholderThatIsStillPromoting) {
  create("m1");
  create("m2");
  auto checkpointed = store_->meeting_checkpoint(checkpoint_input("m2", 0, 1, 2000));
  ASSERT_TRUE(checkpointed && checkpointed->applied);

  auto promoting = store_->meeting_discard_placeholder("m1");
  ASSERT_TRUE(promoting);
  EXPECT_TRUE(promoting.value());
  auto recording = store_->meeting_discard_placeholder("m2");
  ASSERT_TRUE(recording);
  EXPECT_FALSE(recording.value());
  auto unknown = store_->meeting_discard_placeholder("nobody");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown.value());
  EXPECT_EQ(raw().rows("SELECT meeting_id, status FROM meeting_segments"), std::vector<std::string>{"m2|draft"});
}

TEST_F(MeetingStoreTest, RecordsReadsAndClearsASegmentsAudioPath) {
  create("m1");
  ASSERT_TRUE(store_->meeting_checkpoint(checkpoint_input("m1", 1, 1, 2000)));
  ASSERT_TRUE(store_->meeting_checkpoint(checkpoint_input("m1", 2, 1, 3000)));

  auto none = store_->meeting_audio_paths("m1");
  ASSERT_TRUE(none);
  EXPECT_THAT(none.value(), IsEmpty());
  ASSERT_TRUE(store_->meeting_set_segment_audio_path("m1", 2, std::filesystem::path("/audio/m1-2.wav")));
  ASSERT_TRUE(store_->meeting_set_segment_audio_path("m1", 0, std::filesystem::path("/audio/m1-0.wav")));
  auto paths = store_->meeting_audio_paths("m1");
  ASSERT_TRUE(paths);
  EXPECT_THAT(paths.value(),
              ElementsAre(MeetingAudioPath{0, "/audio/m1-0.wav"}, MeetingAudioPath{2, "/audio/m1-2.wav"}));

  auto recorded = store_->meeting_segment_audio_path("m1", 2);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded.value(), std::optional<std::string>("/audio/m1-2.wav"));
  auto without = store_->meeting_segment_audio_path("m1", 1);
  ASSERT_TRUE(without);
  EXPECT_EQ(without.value(), std::nullopt);
  ASSERT_TRUE(store_->meeting_set_segment_audio_path("m1", 2, std::nullopt));
  auto cleared = store_->meeting_segment_audio_path("m1", 2);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared.value(), std::nullopt);

  // Unknown segments, unknown meetings and paths that are not UTF-8.
  auto missing_segment = store_->meeting_segment_audio_path("m1", 7);
  ASSERT_FALSE(missing_segment);
  EXPECT_EQ(missing_segment.error().text(), "Query returned no rows");
  auto set_missing = store_->meeting_set_segment_audio_path("m1", 7, std::filesystem::path("/audio/x.wav"));
  ASSERT_FALSE(set_missing);
  EXPECT_EQ(set_missing.error().text(), "Query returned no rows");
  auto missing_meeting = store_->meeting_audio_paths("nobody");
  ASSERT_FALSE(missing_meeting);
  EXPECT_EQ(missing_meeting.error().text(), "Query returned no rows");
  auto not_utf8 = store_->meeting_set_segment_audio_path("m1", 1, std::filesystem::path("/audio/\xff.wav"));
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().text(), "Invalid path: /audio/\xEF\xBF\xBD.wav");
  EXPECT_EQ(raw().rows("SELECT segment_index FROM meeting_segments WHERE audio_file_path IS NOT NULL"),
            std::vector<std::string>{"0"});
}

TEST_F(MeetingStoreTest, SwitchesAudioCaptureAndAnswersTheSession) {
  create("m1");
  auto enabled = store_->meeting_set_audio_capture_enabled("m1", true, 4000);
  ASSERT_TRUE(enabled) << enabled.error().text();
  EXPECT_TRUE(enabled->audio_capture_enabled);
  EXPECT_EQ(enabled->updated_at, 4000);
  auto disabled = store_->meeting_set_audio_capture_enabled("m1", false, 4500);
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(disabled->audio_capture_enabled);
  EXPECT_EQ(raw().one("SELECT audio_capture_enabled, updated_at FROM meeting_sessions"), "0|4500");

  auto unknown = store_->meeting_set_audio_capture_enabled("nobody", true, 4000);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "Query returned no rows");
}

TEST_F(MeetingStoreTest, StartUpRecoveryMarksRunningMeetingsAndInterruptsTheirOpenSegments) {
  // Every active status, and the three that recovery leaves alone.
  std::int64_t started = 1000;
  for (MeetingStatus status : MeetingStatus::kAll) {
    create(std::string(status.name()), status, started += 1000);
  }
  // "paused": segment 0 final, segment 1 draft, segment 2 finalizing.
  raw().exec("UPDATE meeting_segments SET status = 'final' WHERE meeting_id = 'paused'");
  raw().exec(
      "INSERT INTO meeting_segments (id, meeting_id, segment_index, started_at, start_offset_ms, status, "
      "created_at, updated_at) VALUES ('paused-segment-1', 'paused', 1, 1, 0, 'draft', 1, 1), "
      "('paused-segment-2', 'paused', 2, 1, 0, 'finalizing', 1, 1), "
      "('completed-segment-1', 'completed', 1, 1, 0, 'draft', 1, 1)");
  raw().exec(
      "UPDATE meeting_sessions SET recovery_claim_id = '2c5ea4c0-4067-11e9-8bad-9b1deb4d3b7d' "
      "WHERE id IN ('paused', 'recoverable')");
  const auto untouched_before =
      raw().rows("SELECT * FROM meeting_sessions WHERE status IN ('completed','recoverable','failed') ORDER BY id");

  auto recovered = store_->meeting_mark_incomplete_recoverable(9000);
  ASSERT_TRUE(recovered) << recovered.error().text();
  std::vector<std::string> ids;
  for (const auto& session : recovered.value()) {
    ids.push_back(session.id);
    EXPECT_EQ(session.status, MeetingStatus::Recoverable);
    EXPECT_EQ(session.recovery_reason, std::optional<std::string>("app_restarted"));
    EXPECT_EQ(session.recovery_claim_id, std::nullopt);
    EXPECT_EQ(session.updated_at, 9000);
  }
  EXPECT_THAT(ids, ElementsAre("finalizing", "reconnecting", "paused", "recording", "meeting_local", "promoting"));

  EXPECT_EQ(raw().rows("SELECT id, status, updated_at FROM meeting_segments WHERE meeting_id = 'paused' "
                       "ORDER BY segment_index"),
            (std::vector<std::string>{"paused-segment-0|final|1000", "paused-segment-1|interrupted|9000",
                                      "paused-segment-2|interrupted|9000"}));
  EXPECT_EQ(raw().one("SELECT status, updated_at FROM meeting_segments WHERE id = 'completed-segment-1'"), "draft|1");
  EXPECT_EQ(raw().rows("SELECT * FROM meeting_sessions WHERE id IN ('completed','recoverable','failed') ORDER BY id"),
            untouched_before);
  // ended_at, duration and last checkpoint stay as they were.
  EXPECT_EQ(raw().one("SELECT ended_at, duration_sec, last_checkpoint_at FROM meeting_sessions WHERE id = 'paused'"),
            "NULL|0.0|5000");

  // The recoverable list now holds exactly what recovery answered, before the
  // one that was recoverable already (older start); a second run finds nothing.
  auto listed = store_->meeting_list(MeetingListQuery{MeetingStatus::Recoverable, std::nullopt, std::nullopt});
  ASSERT_TRUE(listed);
  std::vector<MeetingSessionRecord> expected = recovered.value();
  auto already = store_->meeting_get("recoverable");
  ASSERT_TRUE(already && already.value());
  expected.insert(expected.begin(), already.value()->session);
  EXPECT_EQ(listed.value(), expected);
  auto second = store_->meeting_mark_incomplete_recoverable(9500);
  ASSERT_TRUE(second);
  EXPECT_THAT(second.value(), IsEmpty());
}

TEST_F(MeetingStoreTest, StartUpRecoveryIsOneTransaction) {
  create("m1", MeetingStatus::Recording);
  raw().exec(
      "CREATE TRIGGER refuse_session_update BEFORE UPDATE ON meeting_sessions "
      "BEGIN SELECT RAISE(ABORT, 'session update refused'); END");
  auto recovered = store_->meeting_mark_incomplete_recoverable(9000);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().text(), "session update refused");
  // The segment update that ran before the refused statement is undone.
  EXPECT_EQ(raw().one("SELECT status FROM meeting_segments"), "draft");
  EXPECT_EQ(raw().one("SELECT status FROM meeting_sessions"), "recording");
}

// A process that is recording a meeting is killed; the next start finds the
// meeting "recording" and makes it recoverable.
TEST_F(MeetingStoreTest, AMeetingLeftRecordingByAKillIsRecoverableAtTheNextStart) {
  store_.reset();
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    auto opened = storage::Storage::open(db_path_);
    if (!opened) ::_exit(2);
    auto& store = *opened.value();
    if (!store.meeting_create_placeholder(session_record("m1"), segment_record("m1"))) ::_exit(3);
    auto input = checkpoint_input("m1", 0, 4, 2000);
    if (auto result = store.meeting_checkpoint(input); !result || !result->applied) ::_exit(4);
    ::raise(SIGKILL);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

  store_ = open_or_fail(db_path_);
  ASSERT_TRUE(store_);
  auto recovered = store_->meeting_mark_incomplete_recoverable(9000);
  ASSERT_TRUE(recovered) << recovered.error().text();
  ASSERT_EQ(recovered->size(), 1u);
  EXPECT_EQ(recovered->front().id, "m1");
  EXPECT_EQ(recovered->front().status, MeetingStatus::Recoverable);
  auto detail = store_->meeting_get("m1");
  ASSERT_TRUE(detail && detail.value());
  ASSERT_EQ(detail.value()->segments.size(), 1u);
  EXPECT_EQ(detail.value()->segments[0].status, MeetingSegmentStatus::Interrupted);
  EXPECT_EQ(detail.value()->segments[0].stable_text, "stable r4");
}

}  // namespace
}  // namespace murla::testing
