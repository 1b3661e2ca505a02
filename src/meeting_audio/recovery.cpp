#include "meeting_audio/meeting_audio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "base/fs.h"
#include "base/unique_fd.h"
#include "meeting_audio/file_steps.h"
#include "storage/sql/store_error.h"

namespace murla::meeting_audio {

using files::exists_no_follow;
using files::full_flush;
using files::system_error;

namespace {

// What settling a staged deletion did.
enum class Settled { Nothing, Restored, Completed };

// Settles a staged deletion the last run left: when the store still records
// the segment's file the deletion did not happen and the file is put back
// (unless a final file is there already); otherwise the deletion is
// completed.
Result<Settled> settle_staged_deletion(const SegmentPaths& p, bool path_recorded) {
  if (path_recorded) {
    if (exists_no_follow(p.final)) return Settled::Nothing;
    if (::rename(p.deleting.c_str(), p.final.c_str()) != 0) return system_error(errno);
    return Settled::Restored;
  }
  if (::unlink(p.deleting.c_str()) != 0) return system_error(errno);
  return Settled::Completed;
}

// Cuts a partial file back to the audio its header describes, flushes it,
// makes it private and renames it to its final name. The header is
// rewritten after every append, so it describes the acknowledged audio;
// whatever lies beyond it is the batch a kill cut off, which its caller never
// saw written. None when the header and the data disagree: the file is left
// as it is.
std::optional<Status> finish_partial_file(const SegmentPaths& p) {
  UniqueFd file(::open(p.partial.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  const auto header = file.valid() ? agreeing_header(file.get()) : std::nullopt;
  if (!header) return std::nullopt;
  const off_t end = static_cast<off_t>(kWavHeaderBytes + header->second);
  Status made = ::ftruncate(file.get(), end) == 0 && ::fchmod(file.get(), 0600) == 0 ? full_flush(file.get())
                                                                                     : Status(system_error(errno));
  file.reset();
  if (made && ::rename(p.partial.c_str(), p.final.c_str()) != 0) made = system_error(errno);
  return made;
}

}  // namespace

Result<MeetingAudioManager::Recovered> MeetingAudioManager::recover_at_start(SegmentRecords& records) {
  Recovered recovered;
  UniqueFd dir(::open(audio_root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) {
    if (errno == ENOENT) return recovered;
    return system_error(errno);
  }
  // The kinds of file each segment has, looked at segment by segment.
  std::map<SegmentKey, std::vector<FileKind>> found;
  fs::for_each_entry(dir.get(), [&](int, const fs::FolderEntry& entry) {
    if (auto parsed = parse_segment_file(entry.name)) found[std::move(parsed->first)].push_back(parsed->second);
  });
  const std::string no_rows = murla::storage::StoreError::no_rows().text();
  std::optional<Error> failure;
  const auto note = [&failure](Error error) {
    if (!failure) failure = std::move(error);
  };
  const auto has = [](const std::vector<FileKind>& kinds, FileKind kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  };
  bool changed = false;
  for (const auto& [key, kinds] : found) {
    const SegmentPaths p = paths(key);
    auto recorded = records.segment_audio_path(key.meeting_id, key.index);
    if (!recorded) {
      if (recorded.error().text != no_rows) {
        note(recorded.error());
        continue;
      }
      // No such segment (its meeting is gone): nothing of it stays.
      for (const std::filesystem::path& path : {p.final, p.partial, p.deleting}) {
        if (exists_no_follow(path) && ::unlink(path.c_str()) == 0) {
          ++recovered.removed;
          changed = true;
        }
      }
      continue;
    }
    const bool path_recorded = recorded.value() && std::filesystem::path(*recorded.value()) == p.final;

    if (has(kinds, FileKind::Deleting)) {
      const auto settled = settle_staged_deletion(p, path_recorded);
      if (!settled) {
        note(settled.error());
      } else if (settled.value() == Settled::Restored) {
        ++recovered.restored;
        changed = true;
      } else if (settled.value() == Settled::Completed) {
        ++recovered.completed;
        changed = true;
      }
    }

    if (has(kinds, FileKind::Partial) && !recorded.value() && !exists_no_follow(p.final) &&
        !exists_no_follow(p.deleting)) {
      std::optional<Status> made = finish_partial_file(p);
      if (!made) {
        ++recovered.kept;
      } else {
        if (*made) *made = sync_audio_dir();
        if (*made) {
          changed = true;
          *made = records.set_segment_audio_path(key.meeting_id, key.index, p.final.string());
        }
        if (*made) {
          ++recovered.finished;
          continue;
        }
        note(made->error());
      }
    }

    if (has(kinds, FileKind::Final) && !recorded.value() && !exists_no_follow(p.deleting)) {
      // Renamed by a finish that a kill stopped before the store heard of it.
      auto owned = validate_owned_file(key, p.final);
      Status made =
          owned ? records.set_segment_audio_path(key.meeting_id, key.index, p.final.string()) : Status(owned.error());
      if (made) {
        ++recovered.recorded;
      } else {
        note(made.error());
      }
    }
  }
  if (changed) {
    if (auto s = full_flush(dir.get()); !s) note(s.error());
  }
  if (failure) return *failure;
  return recovered;
}

}  // namespace murla::meeting_audio
