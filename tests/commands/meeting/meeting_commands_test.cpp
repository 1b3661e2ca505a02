// The meeting store's commands through the command bridge, on a real store.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "commands/meeting.h"
#include "support/command_test_support.h"
#include "support/data_home.h"

namespace {

using murla::Json;
using murla::testing::CommandHarness;
using murla::testing::failed;
using murla::testing::J;
using murla::testing::ok;

// One object at namespace scope serves the whole test program, so tests that run in the same
// process share one log file. A test that checks log lines must therefore set aside the text that
// was there before it started.
const murla::testing::ScopedDataHome kDataHome;

// Reads the whole file on each call. If the log does not exist yet, the stream has nothing to give
// and the result is an empty string, so a test can call this before anything was logged.
std::string read_log() {
  std::ifstream in(kDataHome.data_dir() / "logs" / "murla.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts matches that do not overlap, because each search resumes after the end of the last match:
// "aa" is found twice in "aaaa". The part must not be empty, since the search would then never
// move forward.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// One start time fills all four timestamps, and optional fields are left out. The store's answer
// can so be compared with this object as a whole.
Json session_json(const std::string& id, std::int64_t started_at) {
  return Json{{"id", id},
              {"title", "Weekly " + id},
              {"status", "promoting"},
              {"startedAt", started_at},
              {"durationSec", 0},
              {"lastCheckpointAt", started_at},
              {"audioCaptureEnabled", false},
              {"createdAt", started_at},
              {"updatedAt", started_at}};
}

// The id is built from the meeting and the index, such as "m1-segment-0". Passing another
// meeting's id gives a segment that does not belong to the session it is sent with.
Json segment_json(const std::string& meeting_id, std::int64_t index = 0) {
  return Json{{"id", meeting_id + "-segment-" + std::to_string(index)},
              {"meetingId", meeting_id},
              {"segmentIndex", index},
              {"startedAt", 1},
              {"startOffsetMs", 0},
              {"stableText", ""},
              {"draftText", ""},
              {"transcriptRevision", 0},
              {"status", "draft"},
              {"createdAt", 1},
              {"updatedAt", 1}};
}

class MeetingCommandsTest : public ::testing::Test {
 protected:
  // A null segment means "not given" and is replaced by segment 0 of the same meeting. The answer
  // is returned unchecked, so callers can also expect a failure.
  Json create(const std::string& id, std::int64_t started_at = 1000, Json segment = nullptr) {
    return harness_.invoke_with("meeting_create_placeholder",
                                Json{{"session", session_json(id, started_at)},
                                     {"segment", segment.is_null() ? segment_json(id) : std::move(segment)}});
  }

  // The test framework builds a new fixture, and with it a new harness, for each test. That is why
  // every test can create "m1" again without a clash.
  CommandHarness harness_;
};

TEST_F(MeetingCommandsTest, CreatesGetsListsAndDeletesMeetings) {
  const Json created = create("m1", 1000);
  // Stops the test here on failure, as a failed answer has no session to read below; the dump
  // shows the error instead.
  ASSERT_EQ(created.at("ok"), true) << created.dump();
  EXPECT_EQ(created.at("value").at("session"), session_json("m1", 1000));
  // Absent optional fields stay absent in the answer, never null.
  EXPECT_FALSE(created.at("value").at("segments").at(0).contains("endedAt"));
  EXPECT_EQ(harness_.invoke("meeting_get", R"({"meetingId":"m1"})"), created);
  // The start times differ from the order of creation: m1, m2, m3 start at 1000, 3000, 2000.
  // Newest first is then m2, m3, m1, which neither creation order nor its reverse would give.
  create("m2", 3000);
  create("m3", 2000);

  const auto listed_ids = [&](std::string_view args) {
    const Json answer = harness_.invoke("meeting_list", args);
    std::vector<std::string> ids;
    for (const Json& session : answer.at("value")) ids.push_back(session.at("id").get<std::string>());
    return ids;
  };
  const std::vector<std::string> newest_first = {"m2", "m3", "m1"};
  EXPECT_EQ(listed_ids("{}"), newest_first);
  EXPECT_EQ(listed_ids(R"({"query":null})"), newest_first);
  // The offset skips m2, the newest, and the limit then leaves just m3.
  EXPECT_EQ(listed_ids(R"({"query":{"limit":1,"offset":1}})"), std::vector<std::string>{"m3"});
  EXPECT_EQ(harness_.invoke("meeting_list", R"({"query":{"status":"Promoting"}})").at("error"),
            "unknown variant `Promoting`, expected one of `promoting`, `meeting_local`, `recording`, `paused`, "
            "`reconnecting`, `finalizing`, `completed`, `recoverable` or `failed`");

  // An unknown meeting is not an error: reading it succeeds with null and deleting it succeeds
  // with false.
  EXPECT_EQ(harness_.invoke("meeting_get", R"({"meetingId":"nobody"})"), ok(nullptr));
  EXPECT_EQ(harness_.invoke("meeting_delete", R"({"meetingId":"nobody"})"), ok(false));
  EXPECT_EQ(harness_.invoke("meeting_delete", R"({"meetingId":"m1"})"), ok(true));
  EXPECT_EQ(harness_.invoke("meeting_get", R"({"meetingId":"m1"})"), ok(nullptr));
}

TEST_F(MeetingCommandsTest, AMeetingWithRecordedAudioIsNotDeletedByThePlainDelete) {
  create("m1");
  // Creation made only segment 0, so this checkpoint for index 1 adds a second segment, the one
  // that receives the audio path. The values are positional and must follow the record's field
  // order.
  ASSERT_TRUE(harness_.store->meeting_checkpoint(
      {"m1", "m1-segment-1", 1, 5, "", "", 1, murla::storage::meeting::MeetingSegmentStatus::Final,
       murla::storage::meeting::MeetingStatus::Recording, 0, std::nullopt, 1.0, std::nullopt, 2000}));
  ASSERT_TRUE(harness_.store->meeting_set_segment_audio_path("m1", 1, std::filesystem::path("/audio/m1-1.wav")));
  // Taken after the audio path is set, so the comparison below shows that the refused delete
  // changed nothing.
  const Json before = harness_.invoke("meeting_get", R"({"meetingId":"m1"})");

  EXPECT_EQ(harness_.invoke("meeting_delete", R"({"meetingId":"m1"})"), failed("会议包含本地录音，必须使用协调删除"));
  EXPECT_EQ(harness_.invoke("meeting_get", R"({"meetingId":"m1"})"), before);
  EXPECT_EQ(before.at("value").at("segments").size(), 2u);
}

TEST_F(MeetingCommandsTest, APlaceholderLogsWhetherItWasPersistedAndWhyNot) {
  const std::string persisted = "[meeting-diag] placeholder persisted\n";
  const std::string non_sqlite = "[meeting-diag] placeholder failed code=non_sqlite\n";
  const std::string constraint = "[meeting-diag] placeholder failed code=ConstraintViolation\n";
  const std::string log_before = read_log();

  EXPECT_EQ(create("m1").at("ok"), true);
  // The segment names m1 while the session is m2. This is refused with a parameter error and
  // logged as non_sqlite, as no database constraint was involved.
  EXPECT_EQ(create("m2", 1000, segment_json("m1", 1)),
            failed("Invalid parameter name: segment.meetingId must match session.id"));
  // Here the meeting ids match, so the request gets as far as the database. Segment index 1 gives
  // an unused segment id, which leaves the session id as the only duplicate.
  EXPECT_EQ(create("m1", 1000, segment_json("m1", 1)), failed("UNIQUE constraint failed: meeting_sessions.id"));
  // A record the reader refuses never reaches the store and logs nothing.
  Json no_title = session_json("m3", 1000);
  no_title.erase("title");
  EXPECT_EQ(
      harness_.invoke_with("meeting_create_placeholder", Json{{"session", no_title}, {"segment", segment_json("m3")}}),
      failed("missing field `title`"));

  // Cuts off what was logged before this test, so the counts cover its own calls only.
  const std::string log = read_log().substr(log_before.size());
  EXPECT_EQ(count_of(log, persisted), 1u) << log;
  EXPECT_EQ(count_of(log, non_sqlite), 1u) << log;
  EXPECT_EQ(count_of(log, constraint), 1u) << log;
  EXPECT_LT(log.find(persisted), log.find(non_sqlite));
  EXPECT_LT(log.find(non_sqlite), log.find(constraint));
  // Three lines for four calls: the total would also catch a line from the refused record or one
  // with an unexpected code.
  EXPECT_EQ(count_of(log, "[meeting-diag]"), 3u) << log;
}

TEST_F(MeetingCommandsTest, CheckpointsTransitionsAndTheOtherStoreCommandsAnswerTheStoresValuesAndTexts) {
  create("m1", 1000);
  // Revision 2 is above the placeholder's 0, so the checkpoint is applied. It also moves the
  // session to recording, which the first transition below expects.
  const Json checkpoint = {{"meetingId", "m1"},       {"segmentId", "m1-segment-0"}, {"segmentIndex", 0},
                           {"startedAt", 1},          {"stableText", "hello"},       {"draftText", "wor"},
                           {"transcriptRevision", 2}, {"status", "draft"},           {"sessionStatus", "recording"},
                           {"startOffsetMs", 0},      {"durationSec", 4.5},          {"checkpointAt", 2000}};
  EXPECT_EQ(harness_.invoke_with("meeting_checkpoint", Json{{"input", checkpoint}}),
            ok(J(R"({"applied":true,"transcriptRevision":2,"lastCheckpointAt":2000})")));
  Json unknown = checkpoint;
  unknown["meetingId"] = "nobody";
  EXPECT_EQ(harness_.invoke_with("meeting_checkpoint", Json{{"input", unknown}}), failed("Query returned no rows"));

  // After the checkpoint the meeting is no longer discarded as a placeholder. It has to survive,
  // because the remaining steps use it.
  EXPECT_EQ(harness_.invoke("meeting_discard_placeholder", R"({"meetingId":"m1"})"), ok(false));

  const Json transition = harness_.invoke(
      "meeting_transition",
      R"({"input":{"meetingId":"m1","expectedStatus":"recording","status":"paused","durationSec":5,"updatedAt":3000}})");
  ASSERT_EQ(transition.at("ok"), true) << transition.dump();
  EXPECT_EQ(transition.at("value").at("status"), "paused");
  EXPECT_FALSE(transition.at("value").contains("recoveryClaimId"));
  // A guard that does not hold answers the unchanged session.
  EXPECT_EQ(harness_.invoke("meeting_transition",
                            R"({"input":{"meetingId":"m1","expectedStatus":"recording","status":"completed",)"
                            R"("durationSec":9,"updatedAt":4000}})"),
            transition);
  EXPECT_EQ(harness_.invoke("meeting_transition", R"({"input":{"meetingId":"m1","status":"paused","updatedAt":3000}})"),
            failed("missing field `durationSec`"));
  // A malformed claim id is an error, unlike a well-formed guard that does not hold, which answers
  // the session as it is.
  EXPECT_EQ(harness_.invoke("meeting_transition",
                            R"({"input":{"meetingId":"m1","expectedRecoveryClaimId":"x","status":"paused",)"
                            R"("durationSec":5,"updatedAt":3000}})"),
            failed("Invalid parameter name: recovery claim id must be a UUID"));

  const Json capture =
      harness_.invoke("meeting_set_audio_capture_enabled", R"({"meetingId":"m1","enabled":true,"updatedAt":3500})");
  ASSERT_EQ(capture.at("ok"), true) << capture.dump();
  EXPECT_EQ(capture.at("value").at("audioCaptureEnabled"), true);
  EXPECT_EQ(
      harness_.invoke("meeting_set_audio_capture_enabled", R"({"meetingId":"nobody","enabled":true,"updatedAt":3500})"),
      failed("Query returned no rows"));

  // m1 is still paused at this point and is the only meeting, so exactly one session comes back.
  // The second call finds nothing left to mark and answers an empty list.
  const Json recovered = harness_.invoke("meeting_mark_incomplete_recoverable", R"({"nowMs":9000})");
  ASSERT_EQ(recovered.at("ok"), true) << recovered.dump();
  ASSERT_EQ(recovered.at("value").size(), 1u);
  EXPECT_EQ(recovered.at("value").at(0).at("status"), "recoverable");
  EXPECT_EQ(recovered.at("value").at(0).at("recoveryReason"), "app_restarted");
  EXPECT_EQ(harness_.invoke("meeting_mark_incomplete_recoverable", R"({"nowMs":9500})"), ok(Json::array()));
}

}  // namespace
