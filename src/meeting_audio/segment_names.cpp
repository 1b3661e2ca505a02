/*
 * Converts between a segment's key and the names of its files, in both directions. identity checks
 * an id and index and builds the key, segment_paths spells the key out as three paths, and
 * parse_segment_file reads a folder entry's name back and passes what it found through identity
 * again. Nothing here touches the disk or keeps state.
 */
#include "meeting_audio/segment_names.h"

#include <limits>

#include "base/uuid.h"
#include "meeting_audio/file_steps.h"

namespace murla::meeting_audio {
namespace {

constexpr std::string_view kBadId = "会议录音 ID 无效";
constexpr std::string_view kBadIdentity = "会议录音标识无效";

constexpr std::string_view kPartialSuffix = ".partial";
constexpr std::string_view kDeletingSuffix = ".deleting";

}  // namespace

Result<SegmentKey> identity(std::string_view meeting_id, std::int64_t index) {
  const auto parsed = parse_uuid(meeting_id);
  if (!parsed) return files::error(kBadId);
  std::string canonical_id = parsed->hyphenated();
  if (canonical_id != meeting_id || index < 0) return files::error(kBadIdentity);
  return SegmentKey{std::move(canonical_id), index};
}

SegmentPaths segment_paths(const std::filesystem::path& root, const SegmentKey& key) {
  const std::string base = key.meeting_id + "-" + std::to_string(key.index) + ".wav";
  return SegmentPaths{root / (base + std::string(kPartialSuffix)), root / base,
                      root / (base + std::string(kDeletingSuffix))};
}

// A name in the audio root that belongs to a segment:
// "<canonical meeting id>-<decimal index>.wav", with ".partial" or
// ".deleting" behind it.
std::optional<std::pair<SegmentKey, FileKind>> parse_segment_file(std::string_view name) {
  constexpr std::size_t kIdLength = 36;
  // The id, the hyphen and at least one more character: this keeps the indexing and both substr
  // calls within the name.
  if (name.size() < kIdLength + 2 || name[kIdLength] != '-') return std::nullopt;
  const std::string_view id = name.substr(0, kIdLength);
  std::string_view rest = name.substr(kIdLength + 1);
  std::size_t digits = 0;
  std::int64_t index = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
    // Checked before multiplying, so that index * 10 + 9 still fits and the signed arithmetic
    // cannot overflow on a long run of digits.
    if (index > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return std::nullopt;
    index = index * 10 + (rest[digits] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  rest.remove_prefix(digits);
  FileKind kind;
  if (rest == ".wav") {
    kind = FileKind::Final;
  } else if (rest == ".wav.partial") {
    kind = FileKind::Partial;
  } else if (rest == ".wav.deleting") {
    kind = FileKind::Deleting;
  } else {
    return std::nullopt;
  }
  auto key = identity(id, index);
  // Writing the index out again refuses leading zeros: "007" parses to 7, whose text "7" differs.
  // Otherwise a name that segment_paths does not produce would be taken for the segment's file.
  if (!key || std::to_string(index) != name.substr(kIdLength + 1, digits)) return std::nullopt;
  return std::pair{std::move(key.value()), kind};
}

}  // namespace murla::meeting_audio
