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

// Reads the fields of one record, object or array form. The first failure
// is kept; every read after it answers a default value.
class RecordReader {
 public:
  RecordReader(const Json& value, std::string_view record_name, std::span<const std::string_view> fields)
      : value_(value), fields_(fields) {
    if (value.is_array()) {
      if (value.size() != fields.size()) {
        fail(json_reader::invalid_length_text(value.size(),
                                              fmt::format("struct {} with {} elements", record_name, fields.size())));
      }
    } else if (!value.is_object()) {
      fail(json_reader::invalid_type_text(value, fmt::format("struct {}", record_name)));
    }
  }

  const std::optional<Error>& failure() const { return failure_; }

  std::string text(std::string_view key) { return optional_text(key, false).value_or(std::string()); }

  std::optional<std::string> optional_text(std::string_view key, bool optional = true) {
    const Json* value = find(key, optional);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) return refuse<std::string>(*value, "a string");
    return value->get<std::string>();
  }

  std::int64_t i64(std::string_view key) { return optional_i64(key, false).value_or(0); }

  std::optional<std::int64_t> optional_i64(std::string_view key, bool optional = true) {
    const Json* value = find(key, optional);
    if (value == nullptr) return std::nullopt;
    if (!value->is_number_integer()) return refuse<std::int64_t>(*value, "i64");
    const auto number = json_integer(*value);
    if (!number) {
      fail(json_reader::invalid_value_text(*value, "i64"));
      return std::nullopt;
    }
    return number;
  }

  double f64(std::string_view key) {
    const Json* value = find(key, false);
    if (value == nullptr) return 0;
    if (!value->is_number()) return refuse<double>(*value, "f64").value_or(0);
    return value->get<double>();
  }

  bool boolean(std::string_view key) {
    const Json* value = find(key, false);
    if (value == nullptr) return false;
    if (!value->is_boolean()) return refuse<bool>(*value, "a boolean").value_or(false);
    return value->get<bool>();
  }

  // A status of one of the two vocabularies, by its name or in the one-key
  // object form {"name": null}.
  template <class Status, std::size_t N>
  std::optional<Status> status(std::string_view key, const std::array<std::string_view, N>& names,
                               std::string_view enum_name, bool optional = false) {
    const Json* value = find(key, optional);
    if (value == nullptr) return std::nullopt;
    std::string name;
    if (value->is_string()) {
      name = value->get<std::string>();
    } else if (value->is_object() && value->size() == 1) {
      const auto only = value->begin();
      if (!only.value().is_null()) return refuse<Status>(only.value(), "unit variant");
      name = only.key();
    } else {
      return refuse<Status>(*value, fmt::format("enum {}", enum_name));
    }
    const auto index = index_of(names, name);
    if (!index) {
      fail(unknown_variant_text(name, names));
      return std::nullopt;
    }
    return Status(Status::kAll[*index]);
  }

 private:
  // The field's value; null for a missing field (a failure unless optional)
  // and for an optional field given as null.
  const Json* find(std::string_view key, bool optional) {
    if (failure_) return nullptr;
    const Json* value = nullptr;
    if (value_.is_array()) {
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i] == key) value = &value_[i];
      }
    } else {
      value = json_reader::member(value_, key);
    }
    if (value == nullptr) {
      if (!optional) fail(make_error(json_reader::missing_field_text(key)));
      return nullptr;
    }
    if (optional && value->is_null()) return nullptr;
    return value;
  }

  template <class T>
  std::optional<T> refuse(const Json& value, std::string_view expected) {
    fail(json_reader::invalid_type_text(value, expected));
    return std::nullopt;
  }

  void fail(std::string text) { fail(make_error(std::move(text))); }
  void fail(Error error) {
    if (!failure_) failure_ = std::move(error);
  }

  const Json& value_;
  std::span<const std::string_view> fields_;
  std::optional<Error> failure_;
};

template <class T>
Result<T> finish(const RecordReader& reader, T record) {
  if (reader.failure()) return *reader.failure();
  return record;
}

std::optional<MeetingStatus> read_status(RecordReader& reader, std::string_view key, bool optional = false) {
  return reader.status<MeetingStatus>(key, kStatusNames, "MeetingStatus", optional);
}

std::optional<MeetingSegmentStatus> read_segment_status(RecordReader& reader, std::string_view key) {
  return reader.status<MeetingSegmentStatus>(key, kSegmentStatusNames, "MeetingSegmentStatus");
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
  RecordReader reader(value, "MeetingSessionRecord", kSessionFields);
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
  return finish(reader, std::move(record));
}

Result<MeetingSegmentRecord> read_segment_record(const Json& value) {
  RecordReader reader(value, "MeetingSegmentRecord", kSegmentFields);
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
  return finish(reader, std::move(record));
}

Result<MeetingStatusUpdate> read_status_update(const Json& value) {
  RecordReader reader(value, "MeetingStatusUpdate", kStatusUpdateFields);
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
  return finish(reader, std::move(update));
}

Result<MeetingCheckpointInput> read_checkpoint_input(const Json& value) {
  RecordReader reader(value, "MeetingCheckpointInput", kCheckpointFields);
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
  return finish(reader, std::move(input));
}

Result<MeetingListQuery> read_list_query(const Json& value) {
  RecordReader reader(value, "MeetingListQuery", kListQueryFields);
  MeetingListQuery query;
  query.status = read_status(reader, "status", true);
  query.limit = reader.optional_i64("limit");
  query.offset = reader.optional_i64("offset");
  return finish(reader, std::move(query));
}

}  // namespace murla::storage::meeting
