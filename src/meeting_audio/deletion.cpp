#include "meeting_audio/meeting_audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/fs.h"
#include "base/unique_fd.h"
#include "meeting_audio/file_steps.h"
#include "meeting_audio/writers.h"

namespace murla::meeting_audio {

using files::error;
using files::exists_no_follow;
using files::system_error;

namespace {

constexpr std::string_view kBeingDeleted = "会议录音正在删除";

}  // namespace

Result<bool> MeetingAudioManager::delete_segment(SegmentRecords& records, std::string_view meeting_id,
                                                 std::int64_t segment_index) {
  auto key = identity(meeting_id, segment_index);
  if (!key) return key.take_error();
  auto owned = owned_database_path(records, key.value());
  if (!owned) return owned.take_error();
  if (!owned.value()) return false;
  const std::filesystem::path& file = *owned.value();
  const SegmentPaths p = paths(key.value());
  if (exists_no_follow(p.deleting)) return error(kBeingDeleted);
  if (::rename(file.c_str(), p.deleting.c_str()) != 0) return system_error(errno);
  if (auto s = sync_audio_dir(); !s) return s.take_error();
  reached(Step::SegmentStaged);
  if (auto s = records.set_segment_audio_path(key->meeting_id, key->index, std::nullopt); !s) {
    ::rename(p.deleting.c_str(), file.c_str());
    (void)sync_audio_dir();
    return s.take_error();
  }
  reached(Step::SegmentCleared);
  if (::unlink(p.deleting.c_str()) != 0) return system_error(errno);
  if (auto s = sync_audio_dir(); !s) return s.take_error();
  return true;
}

void MeetingAudioManager::restore_staged(
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& staged) const {
  for (auto at = staged.rbegin(); at != staged.rend(); ++at) {
    if (exists_no_follow(at->second)) ::rename(at->second.c_str(), at->first.c_str());
  }
}

bool MeetingAudioManager::remove_meeting_leftovers(const std::string& meeting_id) {
  {
    WriterLock lock(*this);
    if (!lock.broken) std::erase_if(writers_, [&](const auto& entry) { return entry.first.meeting_id == meeting_id; });
  }
  UniqueFd dir(::open(audio_root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return false;
  std::vector<std::string> names;
  fs::for_each_entry(dir.get(), [&](int, const fs::FolderEntry& entry) {
    const auto parsed = parse_segment_file(entry.name);
    if (parsed && parsed->first.meeting_id == meeting_id) names.emplace_back(entry.name);
  });
  bool removed = false;
  for (const std::string& name : names) removed = ::unlinkat(dir.get(), name.c_str(), 0) == 0 || removed;
  return removed;
}

Result<bool> MeetingAudioManager::delete_meeting(SegmentRecords& records, std::string_view meeting_id) {
  auto key = identity(meeting_id, 0);
  if (!key) return key.take_error();
  auto meeting = records.meeting_segments(meeting_id);
  if (!meeting) return meeting.take_error();
  if (!meeting.value()) return false;
  auto recorded = records.audio_paths(meeting_id);
  if (!recorded) return recorded.take_error();

  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> staged;
  for (const auto& [index, stored] : recorded.value()) {
    const SegmentKey segment{key->meeting_id, index};
    auto owned = validate_owned_file(segment, stored);
    if (!owned) {
      restore_staged(staged);
      return owned.take_error();
    }
    const SegmentPaths p = paths(segment);
    if (exists_no_follow(p.deleting)) {
      restore_staged(staged);
      return error(kBeingDeleted);
    }
    if (::rename(owned.value().c_str(), p.deleting.c_str()) != 0) {
      const int failure = errno;
      restore_staged(staged);
      return system_error(failure);
    }
    staged.emplace_back(std::move(owned.value()), p.deleting);
  }
  reached(Step::MeetingStaged);

  auto deleted = records.delete_meeting(meeting_id);
  if (!deleted || !deleted.value()) {
    restore_staged(staged);
    (void)sync_audio_dir();
    if (!deleted) return deleted.take_error();
    return false;
  }
  reached(Step::MeetingDeleted);
  std::optional<Error> failure;
  for (const auto& pair : staged) {
    if (::unlink(pair.second.c_str()) != 0) {
      failure = system_error(errno);
      break;
    }
  }
  // The meeting is gone: so are the files a crash or a failed finish left
  // of it, and the writers of its segments.
  const bool removed = remove_meeting_leftovers(key->meeting_id);
  if (failure) return *failure;
  if (!staged.empty() || removed) {
    if (auto s = sync_audio_dir(); !s) return s.take_error();
  }
  return true;
}

}  // namespace murla::meeting_audio
