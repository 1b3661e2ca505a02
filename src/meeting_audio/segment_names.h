#pragma once
// The names of a segment's files in the audio folder:
// "<meeting id>-<index>.wav" when finished, with ".partial" behind it while
// its writer is open and ".deleting" while its deletion is staged.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace murla::meeting_audio {

// A segment: its meeting id in canonical form and its index.
struct SegmentKey {
  std::string meeting_id;
  std::int64_t index = 0;
  auto operator<=>(const SegmentKey&) const = default;
};

// The key for a meeting id and index. The id must be a UUID written in its
// canonical lower-case hyphenated form ("会议录音 ID 无效" when it is no
// UUID, "会议录音标识无效" when it is written otherwise or the index is
// negative).
Result<SegmentKey> identity(std::string_view meeting_id, std::int64_t index);

struct SegmentPaths {
  std::filesystem::path partial;   // "<id>-<index>.wav.partial"
  std::filesystem::path final;     // "<id>-<index>.wav"
  std::filesystem::path deleting;  // "<id>-<index>.wav.deleting"
};

// The segment's file names in the audio folder `root`.
SegmentPaths segment_paths(const std::filesystem::path& root, const SegmentKey& key);

// The kinds of file a segment has in the audio root.
enum class FileKind { Final, Partial, Deleting };

// The segment and kind a name in the audio root belongs to; none for a name
// of no segment (a meeting id in another form included).
std::optional<std::pair<SegmentKey, FileKind>> parse_segment_file(std::string_view name);

}  // namespace murla::meeting_audio
