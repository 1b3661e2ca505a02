// The JSON forms of the meeting records: what is written, and what the
// readers take and refuse.

#include <gtest/gtest.h>

#include "storage/meeting/records.h"
#include "storage/meeting_test_support.h"

namespace murla::testing {
namespace {

using storage::meeting::read_checkpoint_input;
using storage::meeting::read_list_query;
using storage::meeting::read_segment_record;
using storage::meeting::read_session_record;
using storage::meeting::read_status_update;
using storage::meeting::to_json;

Json J(std::string_view text) { return Json::parse(text); }

TEST(MeetingRecordsTest, RecordsAreWrittenInFieldOrderWithoutAbsentOptionalFields) {
  const MeetingSessionRecord bare = session_record("m1", MeetingStatus::MeetingLocal);
  EXPECT_EQ(to_json(bare).dump(),
            R"({"id":"m1","title":"Meeting m1","status":"meeting_local","startedAt":1000,"durationSec":0.0,)"
            R"("lastCheckpointAt":1000,"audioCaptureEnabled":false,"createdAt":1000,"updatedAt":1000})");
  MeetingSessionRecord full = bare;
  full.ended_at = 2000;
  full.recovery_reason = "app_restarted";
  full.input_session_id = "i1";
  full.recovery_claim_id = "c1";
  full.audio_capture_enabled = true;
  EXPECT_EQ(to_json(full).dump(),
            R"({"id":"m1","title":"Meeting m1","status":"meeting_local","startedAt":1000,"endedAt":2000,)"
            R"("durationSec":0.0,"lastCheckpointAt":1000,"audioCaptureEnabled":true,"recoveryReason":"app_restarted",)"
            R"("inputSessionId":"i1","recoveryClaimId":"c1","createdAt":1000,"updatedAt":1000})");

  MeetingSegmentRecord segment = segment_record("m1", 2, MeetingSegmentStatus::Interrupted);
  EXPECT_EQ(to_json(segment).dump(),
            R"({"id":"m1-segment-2","meetingId":"m1","segmentIndex":2,"startedAt":1002,"startOffsetMs":120000,)"
            R"("stableText":"","draftText":"","transcriptRevision":0,"status":"interrupted","createdAt":1000,)"
            R"("updatedAt":1000})");
  EXPECT_EQ(to_json(storage::meeting::MeetingCheckpointResult{false, 5, 1234}).dump(),
            R"({"applied":false,"transcriptRevision":5,"lastCheckpointAt":1234})");

  // What is written reads back as the same record.
  for (const MeetingSessionRecord& record : {bare, full}) {
    auto read = read_session_record(to_json(record));
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read.value(), record);
  }
  segment.ended_at = 5;
  segment.end_offset_ms = 6;
  segment.audio_file_path = "/a.wav";
  auto read = read_segment_record(to_json(segment));
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read.value(), segment);
}

TEST(MeetingRecordsTest, AStatusUpdateIsReadOrRefusedAsAWhole) {
  const std::string base = R"("meetingId":"m1","status":"paused","durationSec":3,"updatedAt":9)";
  struct Case {
    std::string json;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {"{" + base + "}", ""},
      {"{" + base + R"(,"unknownKey":[1,2],"endedAt":null,"recoveryReason":null})", ""},
      {R"({"meetingId":"m1","status":{"paused":null},"durationSec":3.5,"updatedAt":9})", ""},
      {R"(["m1",null,null,"paused",null,3,9,null,null])", ""},
      {R"({"meetingId":"m1","status":"paused","updatedAt":9})", "missing field `durationSec`"},
      {R"({"meetingId":"m1","status":"Paused","durationSec":3,"updatedAt":9})",
       "unknown variant `Paused`, expected one of `promoting`, `meeting_local`, `recording`, `paused`, "
       "`reconnecting`, `finalizing`, `completed`, `recoverable` or `failed`"},
      {"{" + base + R"(,"expectedStatus":7})", "invalid type: integer `7`, expected enum MeetingStatus"},
      {R"({"meetingId":"m1","status":{"paused":1},"durationSec":3,"updatedAt":9})",
       "invalid type: integer `1`, expected unit variant"},
      {R"({"meetingId":"m1","status":"paused","durationSec":"3","updatedAt":9})",
       "invalid type: string \"3\", expected f64"},
      {R"({"meetingId":"m1","status":"paused","durationSec":3,"updatedAt":9.5})",
       "invalid type: floating point `9.5`, expected i64"},
      {R"({"meetingId":5,"status":"paused","durationSec":3,"updatedAt":9})",
       "invalid type: integer `5`, expected a string"},
      {R"(["m1",null,null,"paused",null,3,9,null])",
       "invalid length 8, expected struct MeetingStatusUpdate with 9 elements"},
      {R"(["m1",null,null,"paused",null,3,9,null,null,null])",
       "invalid length 10, expected struct MeetingStatusUpdate with 9 elements"},
      {R"("m1")", "invalid type: string \"m1\", expected struct MeetingStatusUpdate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = read_status_update(J(c.json));
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().text;
      EXPECT_EQ(read->meeting_id, "m1");
      EXPECT_EQ(read->status, MeetingStatus::Paused);
      EXPECT_EQ(read->updated_at, 9);
      EXPECT_EQ(read->ended_at, std::nullopt);
      EXPECT_EQ(read->expected_status, std::nullopt);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text, c.error);
    }
  }
}

TEST(MeetingRecordsTest, ReadsCheckpointInputsAndListQueries) {
  auto input = read_checkpoint_input(
      J(R"({"meetingId":"m1","segmentId":"m1-segment-0","segmentIndex":0,"startedAt":1,"stableText":"a",)"
        R"("draftText":"b","transcriptRevision":3,"status":"finalizing","sessionStatus":{"reconnecting":null},)"
        R"("startOffsetMs":0,"durationSec":1.25,"audioFilePath":"/x.wav","checkpointAt":77})"));
  ASSERT_TRUE(input) << input.error().text;
  EXPECT_EQ(input->status, MeetingSegmentStatus::Finalizing);
  EXPECT_EQ(input->session_status, MeetingStatus::Reconnecting);
  EXPECT_EQ(input->end_offset_ms, std::nullopt);
  EXPECT_EQ(input->audio_file_path, std::optional<std::string>("/x.wav"));
  EXPECT_EQ(input->duration_sec, 1.25);
  EXPECT_EQ(input->checkpoint_at, 77);

  auto bad_segment_status = read_checkpoint_input(
      J(R"({"meetingId":"m1","segmentId":"s","segmentIndex":0,"startedAt":1,"stableText":"","draftText":"",)"
        R"("transcriptRevision":3,"status":"done","sessionStatus":"recording","startOffsetMs":0,"durationSec":1,)"
        R"("checkpointAt":77})"));
  ASSERT_FALSE(bad_segment_status);
  EXPECT_EQ(bad_segment_status.error().text,
            "unknown variant `done`, expected one of `draft`, `finalizing`, `final` or `interrupted`");

  auto empty = read_list_query(J("{}"));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->status || empty->limit || empty->offset);
  auto query = read_list_query(J(R"(["recoverable",10,null])"));
  ASSERT_TRUE(query) << query.error().text;
  EXPECT_EQ(query->status, std::optional<MeetingStatus>(MeetingStatus::Recoverable));
  EXPECT_EQ(query->limit, std::optional<std::int64_t>(10));
  auto huge = read_list_query(J(R"({"limit":18446744073709551615})"));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text, "invalid value: integer `18446744073709551615`, expected i64");
}

// A record with one field replaced, or left out when `value` is discarded.
Json with(Json record, const std::string& key, const Json& value) {
  if (value.is_discarded()) {
    record.erase(key);
  } else {
    record[key] = value;
  }
  return record;
}

// The text with which `read` refuses `value`; empty when it reads.
template <auto read>
std::string refusal(const Json& value) {
  auto result = read(value);
  return result ? std::string() : result.error().text;
}

TEST(MeetingRecordsTest, EachReaderRefusesWithTheTextOfItsFirstFailingField) {
  using Reader = std::string (*)(const Json&);
  const Reader session = refusal<read_session_record>;
  const Reader segment = refusal<read_segment_record>;
  const Reader checkpoint = refusal<read_checkpoint_input>;
  const Reader list = refusal<read_list_query>;
  const Json placeholder = to_json(session_record("m1", MeetingStatus::MeetingLocal));
  const Json draft = to_json(segment_record("m1"));
  const Json gone = Json(Json::value_t::discarded);
  const std::string segment_variants = "expected one of `draft`, `finalizing`, `final` or `interrupted`";
  struct Case {
    Reader read;
    Json value;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {session, placeholder, ""},
      {session, nullptr, "invalid type: null, expected struct MeetingSessionRecord"},
      {session, J("[1]"), "invalid length 1, expected struct MeetingSessionRecord with 13 elements"},
      {session, J("{}"), "missing field `id`"},
      {session, with(placeholder, "id", nullptr), "invalid type: null, expected a string"},
      {session, with(placeholder, "status", J(R"({"paused":null,"recording":null})")),
       "invalid type: object, expected enum MeetingStatus"},
      {session, with(placeholder, "status", J("[]")), "invalid type: array, expected enum MeetingStatus"},
      {session, with(placeholder, "recoveryReason", 5), "invalid type: integer `5`, expected a string"},
      {session, with(placeholder, "recoveryReason", nullptr), ""},
      {session, with(placeholder, "audioCaptureEnabled", "yes"), "invalid type: string \"yes\", expected a boolean"},
      {session, with(placeholder, "audioCaptureEnabled", gone), "missing field `audioCaptureEnabled`"},
      {session, with(placeholder, "durationSec", nullptr), "invalid type: null, expected f64"},
      {session, with(placeholder, "durationSec", 2), ""},
      {session, with(placeholder, "endedAt", 1.5), "invalid type: floating point `1.5`, expected i64"},
      {session, with(with(placeholder, "title", 6), "id", 5), "invalid type: integer `5`, expected a string"},
      {session, with(with(placeholder, "durationSec", gone), "startedAt", "x"),
       "invalid type: string \"x\", expected i64"},
      {segment, draft, ""},
      {segment, J("[]"), "invalid length 0, expected struct MeetingSegmentRecord with 14 elements"},
      {segment, J("{}"), "missing field `id`"},
      {segment, with(draft, "status", "Final"), "unknown variant `Final`, " + segment_variants},
      {segment, with(draft, "status", J(R"({"final":null})")), ""},
      {segment, with(draft, "audioFilePath", false), "invalid type: boolean `false`, expected a string"},
      {checkpoint, "x", "invalid type: string \"x\", expected struct MeetingCheckpointInput"},
      {checkpoint, J("{}"), "missing field `meetingId`"},
      {list, J("[null,null]"), "invalid length 2, expected struct MeetingListQuery with 3 elements"},
      {list, J(R"({"limit":"10"})"), "invalid type: string \"10\", expected i64"},
      {list, J(R"({"status":{"recoverable":null}})"), ""},
      {list, 5, "invalid type: integer `5`, expected struct MeetingListQuery"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(c.read(c.value), c.error);
  }
}

}  // namespace
}  // namespace murla::testing
