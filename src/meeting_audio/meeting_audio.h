#pragma once
// The meeting audio manager: one private WAV file per meeting segment in the
// audio folder "meetings/audio" of the data folder. A segment's file is
// written as "<meeting id>-<index>.wav.partial" while its writer is open,
// takes its final name "<meeting id>-<index>.wav" when finished (the path is
// then recorded on the segment), and is named "... .wav.deleting" while its
// deletion is staged, so that a deletion the store refuses can be undone.
// Every create, rename and removal is followed by a flush of the file and of
// the folder to the storage device.
//
// The writer lock guards only the map of open writers; the store's lock is
// taken inside the store's own operations, never while the writer lock is
// held.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "meeting_audio/segment_names.h"
#include "meeting_audio/wav.h"

namespace murla::platform {
class Dialogs;
}
namespace murla::storage {
class Storage;
}

namespace murla::meeting_audio {

// A batch's base64 text must be shorter than this (64 KiB encoded, plus slack).
inline constexpr std::size_t kMaxBatchTextChars = 87'386;
inline constexpr std::size_t kMaxBatchBytes = 65'536;

inline constexpr std::string_view kExportDialogTitle = "导出会议录音";
inline constexpr std::string_view kExportFilterName = "WAV 音频";

// What the audio files need of the meeting store. Errors carry the store's
// display text unchanged.
class SegmentRecords {
 public:
  virtual ~SegmentRecords() = default;
  // The segment indexes of the meeting, ascending; nullopt when the meeting
  // does not exist.
  virtual Result<std::optional<std::vector<std::int64_t>>> meeting_segments(std::string_view meeting_id) = 0;
  // The recorded file of a segment, none when it has none; a missing
  // segment fails with the store's no-rows text.
  virtual Result<std::optional<std::string>> segment_audio_path(std::string_view meeting_id,
                                                                std::int64_t segment_index) = 0;
  // Records (or, with nullopt, clears) the file of a segment.
  virtual Status set_segment_audio_path(std::string_view meeting_id, std::int64_t segment_index,
                                        const std::optional<std::string>& path) = 0;
  // The segments with a recorded file, ascending by index.
  virtual Result<std::vector<std::pair<std::int64_t, std::string>>> audio_paths(std::string_view meeting_id) = 0;
  // Deletes the meeting and its segments; whether a row was deleted.
  virtual Result<bool> delete_meeting(std::string_view meeting_id) = 0;
};

// The records as the store keeps them.
std::unique_ptr<SegmentRecords> store_records(murla::storage::Storage& store);

// The points between the file steps at which a test may stop the process
// (a child that ends itself there), to see what a crash at that point leaves.
enum class Step {
  AppendWritten,   // the batch is written, the header not yet updated
  FinishHeader,    // the final header is written, the file not yet renamed
  FinishRenamed,   // renamed to ".wav", not yet recorded on the segment
  SegmentStaged,   // renamed to ".deleting", the path not yet cleared
  SegmentCleared,  // the path cleared, the ".deleting" file not yet removed
  MeetingStaged,   // the meeting's files staged, the rows not yet deleted
  MeetingDeleted,  // the rows deleted, the staged files not yet removed
  ExportWritten,   // the copy written under its temporary name
};

class MeetingAudioManager {
 public:
  static constexpr std::string_view kStateTypeName = "murla::meeting_audio::MeetingAudioManager";

  // The root is not created here.
  explicit MeetingAudioManager(std::filesystem::path audio_root);
  ~MeetingAudioManager();
  MeetingAudioManager(const MeetingAudioManager&) = delete;
  MeetingAudioManager& operator=(const MeetingAudioManager&) = delete;

  const std::filesystem::path& audio_root() const { return audio_root_; }
  std::size_t open_writer_count() const;

  SegmentPaths paths(const SegmentKey& key) const;
  // Creates the data folder, "meetings" and the audio root where missing
  // (none of them may be a symbolic link) and sets the root to mode 0700.
  Status ensure_private_audio_dir() const;
  // The canonical path of the segment's finished file, checked to be the
  // segment's own regular file directly in the audio root.
  Result<std::filesystem::path> validate_owned_file(const SegmentKey& key, const std::filesystem::path& stored) const;
  // The checked file recorded on the segment, or none.
  Result<std::optional<std::filesystem::path>> owned_database_path(SegmentRecords& records,
                                                                   const SegmentKey& key) const;
  Status sync_audio_dir() const;

  // Opens the segment's writer on a new ".wav.partial" file holding the
  // header alone; answers its path.
  Result<std::string> begin(SegmentRecords& records, std::string_view meeting_id, std::int64_t segment_index,
                            std::uint32_t sample_rate);
  // Appends one batch of samples and flushes it, header included. A batch
  // that fails part-way is cut off again, so the file, its header and the
  // writer's count always agree.
  Status append_base64(std::string_view meeting_id, std::int64_t segment_index, std::string_view pcm_base64);
  // Completes the header, renames the file to ".wav" and records it on the
  // segment; answers the final path. A repeated finish records it again.
  Result<std::string> finish(SegmentRecords& records, std::string_view meeting_id, std::int64_t segment_index);
  // Drops the writer and removes its partial file.
  Status abort(std::string_view meeting_id, std::int64_t segment_index);
  // Staged deletion of the segment's finished file; whether there was one.
  Result<bool> delete_segment(SegmentRecords& records, std::string_view meeting_id, std::int64_t segment_index);
  // Deletes the meeting with every file of it; whether a row was deleted.
  Result<bool> delete_meeting(SegmentRecords& records, std::string_view meeting_id);
  // Asks for a destination in the save dialog and copies the segment's file
  // there, byte for byte; answers the written path, none when cancelled.
  Result<std::optional<std::string>> export_segment_to(platform::Dialogs& dialogs, SegmentRecords& records,
                                                       std::string_view meeting_id, std::int64_t segment_index);
  // What the start-up recovery did with the files the last run left.
  struct Recovered {
    int restored = 0;   // staged deletions the store never recorded, undone
    int completed = 0;  // staged deletions the store recorded, completed
    int finished = 0;   // partial files finished into their segment's file
    int recorded = 0;   // finished files the last run renamed but did not record
    int removed = 0;    // files of no stored segment
    int kept = 0;       // partial files whose header and data disagree, left as they are
  };
  // Run at start, before any writer opens: puts back or completes staged
  // deletions, finishes every partial file whose header and data agree
  // into its segment's file and records it there (so that a kill keeps the
  // segment's acknowledged audio), records finished files a kill left
  // unrecorded, and removes the files of segments the store does not hold.
  // The first failure is answered after every file was looked at.
  Result<Recovered> recover_at_start(SegmentRecords& records);

  // Tests only: called at each step above.
  void set_step_hook(std::function<void(Step)> hook) { step_hook_ = std::move(hook); }

 private:
  class Writer;
  struct WriterLock;

  void reached(Step step) const {
    if (step_hook_) step_hook_(step);
  }
  void restore_staged(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& staged) const;
  // Removes every file of the meeting that is left in the audio root, and
  // its open writers; whether anything was removed.
  bool remove_meeting_leftovers(const std::string& meeting_id);

  std::filesystem::path audio_root_;
  mutable std::mutex writers_mutex_;
  bool writers_broken_ = false;  // a holder of the lock failed
  std::map<SegmentKey, std::unique_ptr<Writer>> writers_;
  std::function<void(Step)> step_hook_;
};

}  // namespace murla::meeting_audio
