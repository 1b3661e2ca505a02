#pragma once
// Meetings as they cross the command bridge: the two status vocabularies, the
// session and segment records, the inputs of checkpoints, transitions and the
// session list, and their JSON forms (camelCase fields; an optional field
// without a value is left out, never written as null).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace murla::storage::meeting {

// A meeting's status. The stored text, the JSON text and the declaration
// order are those of `Value`'s names below.
class MeetingStatus {
 public:
  enum Value : std::uint8_t {
    Promoting,     // "promoting": active; the only status a placeholder is discarded in
    MeetingLocal,  // "meeting_local": active
    Recording,     // "recording": active
    Paused,        // "paused": active
    Reconnecting,  // "reconnecting": active
    Finalizing,    // "finalizing": active
    Completed,     // "completed": closed for checkpoints, final for transitions
    Recoverable,   // "recoverable": closed for checkpoints
    Failed,        // "failed": closed for checkpoints, final for transitions
  };
  static constexpr Value kAll[] = {Promoting,  MeetingLocal, Recording,   Paused, Reconnecting,
                                   Finalizing, Completed,    Recoverable, Failed};

  constexpr MeetingStatus(Value value) : value_(value) {}
  // The status named exactly `name`, or nullopt.
  static std::optional<MeetingStatus> parse(std::string_view name);

  constexpr Value value() const { return value_; }
  std::string_view name() const;
  // Still running in the eyes of start-up recovery.
  constexpr bool is_active() const { return value_ <= Finalizing; }
  // A checkpoint may only re-assert such a status.
  constexpr bool is_closed_for_checkpoints() const { return value_ >= Completed; }
  // A transition may only re-assert such a status.
  constexpr bool is_final_for_transitions() const { return value_ == Completed || value_ == Failed; }

  friend constexpr bool operator==(MeetingStatus a, MeetingStatus b) { return a.value_ == b.value_; }

 private:
  Value value_;
};

// A segment's status.
class MeetingSegmentStatus {
 public:
  enum Value : std::uint8_t {
    Draft,        // "draft": open, interrupted by start-up recovery
    Finalizing,   // "finalizing": open, interrupted by start-up recovery
    Final,        // "final"
    Interrupted,  // "interrupted"
  };
  static constexpr Value kAll[] = {Draft, Finalizing, Final, Interrupted};

  constexpr MeetingSegmentStatus(Value value) : value_(value) {}
  static std::optional<MeetingSegmentStatus> parse(std::string_view name);

  constexpr Value value() const { return value_; }
  std::string_view name() const;
  constexpr bool is_open() const { return value_ == Draft || value_ == Finalizing; }

  friend constexpr bool operator==(MeetingSegmentStatus a, MeetingSegmentStatus b) { return a.value_ == b.value_; }

 private:
  Value value_;
};

// One row of meeting_sessions. Times are ms since the Unix epoch.
struct MeetingSessionRecord {
  std::string id;
  std::string title;
  MeetingStatus status = MeetingStatus::Promoting;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  double duration_sec = 0;
  std::int64_t last_checkpoint_at = 0;
  bool audio_capture_enabled = false;
  std::optional<std::string> recovery_reason;
  std::optional<std::string> input_session_id;
  std::optional<std::string> recovery_claim_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const MeetingSessionRecord&) const = default;
};

// One row of meeting_segments. The id is the meeting id, "-segment-" and the index.
struct MeetingSegmentRecord {
  std::string id;
  std::string meeting_id;
  std::int64_t segment_index = 0;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  std::int64_t start_offset_ms = 0;
  std::optional<std::int64_t> end_offset_ms;
  std::string stable_text;
  std::string draft_text;
  std::int64_t transcript_revision = 0;
  MeetingSegmentStatus status = MeetingSegmentStatus::Draft;
  std::optional<std::string> audio_file_path;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const MeetingSegmentRecord&) const = default;
};

// A session and its segments by ascending index.
struct MeetingDetail {
  MeetingSessionRecord session;
  std::vector<MeetingSegmentRecord> segments;

  bool operator==(const MeetingDetail&) const = default;
};

// The input of a transition.
struct MeetingStatusUpdate {
  std::string meeting_id;
  std::optional<MeetingStatus> expected_status;
  std::optional<std::string> expected_recovery_claim_id;
  MeetingStatus status = MeetingStatus::Promoting;
  // The claim to store; absent clears it.
  std::optional<std::string> recovery_claim_id;
  double duration_sec = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> ended_at;
  std::optional<std::string> recovery_reason;
};

// The input of a checkpoint: the current segment's live transcript and the
// meeting's status and duration at that moment.
struct MeetingCheckpointInput {
  std::string meeting_id;
  std::string segment_id;
  std::int64_t segment_index = 0;
  std::int64_t started_at = 0;
  std::string stable_text;
  std::string draft_text;
  std::int64_t transcript_revision = 0;
  MeetingSegmentStatus status = MeetingSegmentStatus::Draft;
  MeetingStatus session_status = MeetingStatus::Recording;
  std::int64_t start_offset_ms = 0;
  std::optional<std::int64_t> end_offset_ms;
  double duration_sec = 0;
  std::optional<std::string> audio_file_path;
  std::int64_t checkpoint_at = 0;
};

struct MeetingCheckpointResult {
  bool applied = false;
  std::int64_t transcript_revision = 0;
  std::int64_t last_checkpoint_at = 0;

  bool operator==(const MeetingCheckpointResult&) const = default;
};

// The filter of the session list.
struct MeetingListQuery {
  std::optional<MeetingStatus> status;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};

// One recorded segment file of a meeting.
struct MeetingAudioPath {
  std::int64_t segment_index = 0;
  std::string path;

  bool operator==(const MeetingAudioPath&) const = default;
};

// --- JSON -------------------------------------------------------------------

// The records with their fields in their documented order.
Json to_json(const MeetingSessionRecord& record);
Json to_json(const MeetingSegmentRecord& record);
Json to_json(const std::vector<MeetingSessionRecord>& records);
// {"session", "segments"}.
Json to_json(const MeetingDetail& detail);
// {"applied", "transcriptRevision", "lastCheckpointAt"}.
Json to_json(const MeetingCheckpointResult& result);

// Readers of records sent by a page. A record is an object (fields it does
// not have are ignored; an optional field may be missing or null) or an array
// of exactly its field values in field order. A status is its name, or an
// object with that name as its one key and null as its value. A missing
// field, a value of the wrong type or a name outside the vocabulary refuses
// the whole record with the reader's message ("missing field `durationSec`",
// "invalid type: string \"x\", expected i64", "unknown variant `Recording`,
// expected one of ...").
Result<MeetingSessionRecord> read_session_record(const Json& value);
Result<MeetingSegmentRecord> read_segment_record(const Json& value);
Result<MeetingStatusUpdate> read_status_update(const Json& value);
Result<MeetingCheckpointInput> read_checkpoint_input(const Json& value);
Result<MeetingListQuery> read_list_query(const Json& value);

}  // namespace murla::storage::meeting
