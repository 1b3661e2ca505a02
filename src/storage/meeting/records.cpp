#include "storage/meeting/records.h"

#include <fmt/format.h>

#include <array>
#include <span>

#include "base/json_reader.h"

namespace murla::storage::meeting {
namespace {

constexpr std::array<std::string_view, 9> kStatusNames = {"promoting", "meeting_local", "recording",
                                                          "paused",    "reconnecting",  "finalizing",
                                                          "completed", "recoverable",   "failed"};
constexpr std::array<std::string_view, 4> kSegmentStatusNames = {"draft", "finalizing", "final", "interrupted"};

template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

template <std::size_t N>
std::string unknown_variant_text(std::string_view name, const std::array<std::string_view, N>& names) {
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) expected += i + 1 == N ? " or " : ", ";
    expected += fmt::format("`{}`", names[i]);
  }
  return fmt::format("unknown variant `{}`, expected one of {}", name, expected);
}

// The fields of a record in their documented order: the array form of a
// record holds exactly these values in this order.
constexpr std::array<std::string_view, 13> kSessionFields = {"id",
                                                             "title",
                                                             "status",
                                                             "startedAt",
                                                             "endedAt",
                                                             "durationSec",
                                                             "lastCheckpointAt",
                                                             "audioCaptureEnabled",
                                                             "recoveryReason",
                                                             "inputSessionId",
                                                             "recoveryClaimId",
                                                             "createdAt",
                                                             "updatedAt"};
constexpr std::array<std::string_view, 14> kSegmentFields = {
    "id",         "meetingId", "segmentIndex",       "startedAt", "endedAt",       "startOffsetMs", "endOffsetMs",
    "stableText", "draftText", "transcriptRevision", "status",    "audioFilePath", "createdAt",     "updatedAt"};
constexpr std::array<std::string_view, 9> kStatusUpdateFields = {
    "meetingId", "expectedStatus", "expectedRecoveryClaimId", "status", "recoveryClaimId", "durationSec",
    "updatedAt", "endedAt",        "recoveryReason"};
constexpr std::array<std::string_view, 14> kCheckpointFields = {
    "meetingId", "segmentId",     "segmentIndex",  "startedAt",   "stableText",  "draftText",     "transcriptRevision",
    "status",    "sessionStatus", "startOffsetMs", "endOffsetMs", "durationSec", "audioFilePath", "checkpointAt"};
constexpr std::array<std::string_view, 3> kListQueryFields = {"status", "limit", "offset"};

// A record is an object or an array of exactly its field values.
constexpr json_reader::RecordForm record_form(std::string_view name, std::span<const std::string_view> fields) {
  return {.name = name, .fields = fields, .by_position = true};
}

constexpr json_reader::RecordForm kSessionForm = record_form("MeetingSessionRecord", kSessionFields);
constexpr json_reader::RecordForm kSegmentForm = record_form("MeetingSegmentRecord", kSegmentFields);
constexpr json_reader::RecordForm kStatusUpdateForm = record_form("MeetingStatusUpdate", kStatusUpdateFields);
constexpr json_reader::RecordForm kCheckpointForm = record_form("MeetingCheckpointInput", kCheckpointFields);
constexpr json_reader::RecordForm kListQueryForm = record_form("MeetingListQuery", kListQueryFields);

using json_reader::RecordReader;

// A status of one of the two vocabularies, by its name or in the one-key
// object form {"name": null}.
template <class Status, std::size_t N>
std::optional<Status> read_enum(RecordReader& reader, std::string_view key,
                                const std::array<std::string_view, N>& names, std::string_view enum_name,
                                bool optional) {
  const Json* value = optional ? reader.optional_value(key) : reader.value(key);
  if (value == nullptr) return std::nullopt;
  std::string name;
  if (value->is_string()) {
    name = value->get<std::string>();
  } else if (value->is_object() && value->size() == 1) {
    const auto only = value->begin();
    if (!only.value().is_null()) {
      reader.refuse_type(key, only.value(), "unit variant");
      return std::nullopt;
    }
    name = only.key();
  } else {
    reader.refuse_type(key, *value, fmt::format("enum {}", enum_name));
    return std::nullopt;
  }
  const auto index = index_of(names, name);
  if (!index) {
    reader.fail(unknown_variant_text(name, names));
    return std::nullopt;
  }
  return Status(Status::kAll[*index]);
}

std::optional<MeetingStatus> read_status(RecordReader& reader, std::string_view key, bool optional = false) {
  return read_enum<MeetingStatus>(reader, key, kStatusNames, "MeetingStatus", optional);
}

std::optional<MeetingSegmentStatus> read_segment_status(RecordReader& reader, std::string_view key) {
  return read_enum<MeetingSegmentStatus>(reader, key, kSegmentStatusNames, "MeetingSegmentStatus", false);
}

template <class T>
void put_optional(Json& out, std::string_view key, const std::optional<T>& value) {
  if (value) out[std::string(key)] = *value;
}

}  // namespace

std::optional<MeetingStatus> MeetingStatus::parse(std::string_view name) {
  const auto index = index_of(kStatusNames, name);
  if (!index) return std::nullopt;
  return MeetingStatus(kAll[*index]);
}

std::string_view MeetingStatus::name() const { return kStatusNames[value_]; }

std::optional<MeetingSegmentStatus> MeetingSegmentStatus::parse(std::string_view name) {
  const auto index = index_of(kSegmentStatusNames, name);
  if (!index) return std::nullopt;
  return MeetingSegmentStatus(kAll[*index]);
}

std::string_view MeetingSegmentStatus::name() const { return kSegmentStatusNames[value_]; }

// --- writers ----------------------------------------------------------------

Json to_json(const MeetingSessionRecord& record) {
  Json out = Json::object();
  out["id"] = record.id;
  out["title"] = record.title;
  out["status"] = record.status.name();
  out["startedAt"] = record.started_at;
  put_optional(out, "endedAt", record.ended_at);
  out["durationSec"] = record.duration_sec;
  out["lastCheckpointAt"] = record.last_checkpoint_at;
  out["audioCaptureEnabled"] = record.audio_capture_enabled;
  put_optional(out, "recoveryReason", record.recovery_reason);
  put_optional(out, "inputSessionId", record.input_session_id);
  put_optional(out, "recoveryClaimId", record.recovery_claim_id);
  out["createdAt"] = record.created_at;
  out["updatedAt"] = record.updated_at;
  return out;
}

Json to_json(const MeetingSegmentRecord& record) {
  Json out = Json::object();
  out["id"] = record.id;
  out["meetingId"] = record.meeting_id;
  out["segmentIndex"] = record.segment_index;
  out["startedAt"] = record.started_at;
  put_optional(out, "endedAt", record.ended_at);
  out["startOffsetMs"] = record.start_offset_ms;
  put_optional(out, "endOffsetMs", record.end_offset_ms);
  out["stableText"] = record.stable_text;
  out["draftText"] = record.draft_text;
  out["transcriptRevision"] = record.transcript_revision;
  out["status"] = record.status.name();
  put_optional(out, "audioFilePath", record.audio_file_path);
  out["createdAt"] = record.created_at;
  out["updatedAt"] = record.updated_at;
  return out;
}

Json to_json(const std::vector<MeetingSessionRecord>& records) {
  Json out = Json::array();
  for (const auto& record : records) out.push_back(to_json(record));
  return out;
}

Json to_json(const MeetingDetail& detail) {
  Json segments = Json::array();
  for (const auto& segment : detail.segments) segments.push_back(to_json(segment));
  Json out = Json::object();
  out["session"] = to_json(detail.session);
  out["segments"] = std::move(segments);
  return out;
}

Json to_json(const MeetingCheckpointResult& result) {
  Json out = Json::object();
  out["applied"] = result.applied;
  out["transcriptRevision"] = result.transcript_revision;
  out["lastCheckpointAt"] = result.last_checkpoint_at;
  return out;
}

// --- readers ----------------------------------------------------------------

Result<MeetingSessionRecord> read_session_record(const Json& value) {
  RecordReader reader(value, kSessionForm);
  MeetingSessionRecord record;
  record.id = reader.text("id");
  record.title = reader.text("title");
  record.status = read_status(reader, "status").value_or(MeetingStatus::Promoting);
  record.started_at = reader.i64("startedAt");
  record.ended_at = reader.optional_i64("endedAt");
  record.duration_sec = reader.f64("durationSec");
  record.last_checkpoint_at = reader.i64("lastCheckpointAt");
  record.audio_capture_enabled = reader.boolean("audioCaptureEnabled");
  record.recovery_reason = reader.optional_text("recoveryReason");
  record.input_session_id = reader.optional_text("inputSessionId");
  record.recovery_claim_id = reader.optional_text("recoveryClaimId");
  record.created_at = reader.i64("createdAt");
  record.updated_at = reader.i64("updatedAt");
  return reader.finish(std::move(record));
}

Result<MeetingSegmentRecord> read_segment_record(const Json& value) {
  RecordReader reader(value, kSegmentForm);
  MeetingSegmentRecord record;
  record.id = reader.text("id");
  record.meeting_id = reader.text("meetingId");
  record.segment_index = reader.i64("segmentIndex");
  record.started_at = reader.i64("startedAt");
  record.ended_at = reader.optional_i64("endedAt");
  record.start_offset_ms = reader.i64("startOffsetMs");
  record.end_offset_ms = reader.optional_i64("endOffsetMs");
  record.stable_text = reader.text("stableText");
  record.draft_text = reader.text("draftText");
  record.transcript_revision = reader.i64("transcriptRevision");
  record.status = read_segment_status(reader, "status").value_or(MeetingSegmentStatus::Draft);
  record.audio_file_path = reader.optional_text("audioFilePath");
  record.created_at = reader.i64("createdAt");
  record.updated_at = reader.i64("updatedAt");
  return reader.finish(std::move(record));
}

Result<MeetingStatusUpdate> read_status_update(const Json& value) {
  RecordReader reader(value, kStatusUpdateForm);
  MeetingStatusUpdate update;
  update.meeting_id = reader.text("meetingId");
  update.expected_status = read_status(reader, "expectedStatus", true);
  update.expected_recovery_claim_id = reader.optional_text("expectedRecoveryClaimId");
  update.status = read_status(reader, "status").value_or(MeetingStatus::Promoting);
  update.recovery_claim_id = reader.optional_text("recoveryClaimId");
  update.duration_sec = reader.f64("durationSec");
  update.updated_at = reader.i64("updatedAt");
  update.ended_at = reader.optional_i64("endedAt");
  update.recovery_reason = reader.optional_text("recoveryReason");
  return reader.finish(std::move(update));
}

Result<MeetingCheckpointInput> read_checkpoint_input(const Json& value) {
  RecordReader reader(value, kCheckpointForm);
  MeetingCheckpointInput input;
  input.meeting_id = reader.text("meetingId");
  input.segment_id = reader.text("segmentId");
  input.segment_index = reader.i64("segmentIndex");
  input.started_at = reader.i64("startedAt");
  input.stable_text = reader.text("stableText");
  input.draft_text = reader.text("draftText");
  input.transcript_revision = reader.i64("transcriptRevision");
  input.status = read_segment_status(reader, "status").value_or(MeetingSegmentStatus::Draft);
  input.session_status = read_status(reader, "sessionStatus").value_or(MeetingStatus::Recording);
  input.start_offset_ms = reader.i64("startOffsetMs");
  input.end_offset_ms = reader.optional_i64("endOffsetMs");
  input.duration_sec = reader.f64("durationSec");
  input.audio_file_path = reader.optional_text("audioFilePath");
  input.checkpoint_at = reader.i64("checkpointAt");
  return reader.finish(std::move(input));
}

Result<MeetingListQuery> read_list_query(const Json& value) {
  RecordReader reader(value, kListQueryForm);
  MeetingListQuery query;
  query.status = read_status(reader, "status", true);
  query.limit = reader.optional_i64("limit");
  query.offset = reader.optional_i64("offset");
  return reader.finish(query);
}

}  // namespace murla::storage::meeting
