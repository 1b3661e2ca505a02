/*
 * Takes a segment's recording from its first file to its finished one. begin creates the partial
 * file and registers a Writer, append_base64 extends the file batch by batch, and finish or abort
 * takes the writer out of the map again. Arguments and store records are checked before the writer
 * lock is taken; begin and append_base64 then hold it through their file steps, while finish and
 * abort hold it only to remove the map entry. The writer's data_bytes decides where good audio
 * ends, and it advances only after batch and header are flushed.
 */
#include "meeting_audio/meeting_audio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/base64.h"
#include "base/fs.h"
#include "base/unique_fd.h"
#include "meeting_audio/file_steps.h"
#include "meeting_audio/writers.h"

namespace murla::meeting_audio {

using files::error;
using files::exists_no_follow;
using files::full_flush;
using files::system_error;
using files::write_all_at;

namespace {

constexpr std::string_view kNoMeeting = "会议不存在";
constexpr std::string_view kNoSegment = "会议分段不存在";
constexpr std::string_view kBadSampleRate = "会议录音采样率无效";
constexpr std::string_view kSegmentExists = "会议录音分段已存在";
constexpr std::string_view kPartialIsLink = "会议录音文件不能是符号链接";
constexpr std::string_view kAlreadyOpen = "会议录音分段已经打开";
constexpr std::string_view kLockBroken = "会议录音锁不可用";
constexpr std::string_view kBatchTooLong = "会议录音批次超过 64 KiB";
constexpr std::string_view kBadData = "会议录音数据格式无效";
constexpr std::string_view kBadBatch = "会议录音批次大小无效";
constexpr std::string_view kNotOpen = "会议录音分段未打开";
constexpr std::string_view kTooLarge = "会议录音过大";

// A new partial file that holds the header alone, made durable before it
// appears under its name, so that a crash never leaves a partial file
// without its header. Creation is exclusive: an existing file at the name
// fails with "File exists". Where the file system cannot make unnamed files
// the file is created under its name and the header written after.
Result<UniqueFd> create_partial_file(const std::filesystem::path& root, const std::filesystem::path& partial,
                                     std::uint32_t sample_rate) {
  const auto header = wav_header(sample_rate, 0);
  // O_EXCL is left out on purpose: together with O_TMPFILE it would forbid giving the file a name
  // later.
  UniqueFd fd(::open(root.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.valid()) {
    // The mode passed to open is reduced by the process's umask; this sets exactly 0600.
    if (::fchmod(fd.get(), 0600) != 0) return system_error(errno);
    if (auto s = write_all_at(fd.get(), header, 0); !s) return s.take_error();
    if (auto s = full_flush(fd.get()); !s) return s.take_error();
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    // Following the /proc link gives the open, unnamed file its name. linkat does not replace an
    // existing name, which makes the creation exclusive; on an error return the unnamed file
    // vanishes with its descriptor.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, partial.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return system_error(errno);
    }
    return fd;
  }
  // These codes can mean that unnamed files are not supported here, so the named way is tried.
  // Other errors, such as a missing folder, are answered as they are.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return system_error(errno);
  fd.reset(::open(partial.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return system_error(errno);
  Status written = ::fchmod(fd.get(), 0600) == 0 ? write_all_at(fd.get(), header, 0) : Status(system_error(errno));
  if (written) written = full_flush(fd.get());
  // The name goes too, or the next attempt would fail on the file left by this one.
  if (!written) {
    fd.reset();
    ::unlink(partial.c_str());
    return written.take_error();
  }
  return fd;
}

}  // namespace

Result<std::string> MeetingAudioManager::begin(SegmentRecords& records, std::string_view meeting_id,
                                               std::int64_t segment_index, std::uint32_t sample_rate) {
  auto segments = records.meeting_segments(meeting_id);
  if (!segments) return segments.take_error();
  if (!segments.value()) return error(kNoMeeting);
  const auto& indexes = *segments.value();
  if (std::find(indexes.begin(), indexes.end(), segment_index) == indexes.end()) return error(kNoSegment);
  auto key = identity(meeting_id, segment_index);
  if (!key) return key.take_error();
  if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate) return error(kBadSampleRate);
  if (auto s = ensure_private_audio_dir(); !s) return s.take_error();
  SegmentPaths p = paths(key.value());
  // finish renames onto the final name, and rename would silently replace a file already there. A
  // staged deletion counts as existing because it can still be undone.
  if (exists_no_follow(p.final) || exists_no_follow(p.deleting)) return error(kSegmentExists);
  if (fs::is_symlink(p.partial)) return error(kPartialIsLink);

  // Taken only after the store was asked, so that the store's lock is not awaited while this one
  // is held.
  WriterLock lock(*this);
  if (lock.broken) return error(kLockBroken);
  if (writers_.contains(key.value())) return error(kAlreadyOpen);
  auto file = create_partial_file(audio_root_, p.partial, sample_rate);
  if (!file) return file.take_error();
  if (auto s = sync_audio_dir(); !s) {
    file.value().reset();
    ::unlink(p.partial.c_str());
    return s.take_error();
  }
  // Copied out first, because p is moved into the writer below.
  std::string answer = p.partial.string();
  writers_.emplace(std::move(key.value()),
                   std::make_unique<Writer>(std::move(p), std::move(file.value()), sample_rate));
  return answer;
}

Status MeetingAudioManager::append_base64(std::string_view meeting_id, std::int64_t segment_index,
                                          std::string_view pcm_base64) {
  auto key = identity(meeting_id, segment_index);
  if (!key) return key.take_error();
  // Refuses oversized text before decoding it. A full batch of 65536 bytes encodes to 87384
  // characters and passes.
  if (pcm_base64.size() >= kMaxBatchTextChars) return error(kBatchTooLong);
  const auto batch = decode_base64_strict(pcm_base64);
  if (!batch) return error(kBadData);
  // The text length alone is not exact enough: 65538 bytes also encode to 87384 characters. An odd
  // size would split a sample.
  if (batch->empty() || batch->size() > kMaxBatchBytes || batch->size() % 2 != 0) return error(kBadBatch);

  WriterLock lock(*this);
  if (lock.broken) return error(kLockBroken);
  const auto found = writers_.find(key.value());
  if (found == writers_.end()) return error(kNotOpen);
  Writer& writer = *found->second;
  // Summed in 64 bits, so that the limit is compared with the true total and not a wrapped one.
  const std::uint64_t total = std::uint64_t{writer.data_bytes} + batch->size();
  if (total >= kDataLimit) return error(kTooLarge);

  const int fd = writer.file.get();
  // With 3200 bytes acknowledged the next batch starts at offset 3244.
  const off_t good_end = static_cast<off_t>(kWavHeaderBytes + writer.data_bytes);
  // Back to the last good length and header, so that nothing of a failed
  // batch stays in the file.
  const auto cut_back = [&](Error failure) -> Status {
    (void)::ftruncate(fd, good_end);
    (void)write_all_at(fd, wav_header(writer.sample_rate, writer.data_bytes), 0);
    (void)full_flush(fd);
    // The first failure is answered, whatever became of the cutting back. data_bytes has not
    // moved, so the next batch is written at the same offset.
    return failure;
  };
  // Samples go before the header: a process killed in between leaves the old header, which still
  // describes the earlier audio, and recovery cuts off the bytes beyond it.
  if (auto s = write_all_at(fd, *batch, good_end); !s) return cut_back(s.take_error());
  reached(Step::AppendWritten);
  const auto header = wav_header(writer.sample_rate, static_cast<std::uint32_t>(total));
  if (auto s = write_all_at(fd, header, 0); !s) return cut_back(s.take_error());
  if (auto s = full_flush(fd); !s) return cut_back(s.take_error());
  writer.data_bytes = static_cast<std::uint32_t>(total);
  return {};
}

Result<std::string> MeetingAudioManager::finish(SegmentRecords& records, std::string_view meeting_id,
                                                std::int64_t segment_index) {
  auto key = identity(meeting_id, segment_index);
  if (!key) return key.take_error();
  std::unique_ptr<Writer> writer;
  {
    WriterLock lock(*this);
    if (lock.broken) return error(kLockBroken);
    // Extracting under the lock gives the writer to one caller only; the slower file steps then
    // run without the lock. A repeated finish finds no writer and goes straight to the check of
    // the final file.
    if (auto node = writers_.extract(key.value())) writer = std::move(node.mapped());
  }
  const SegmentPaths p = paths(key.value());
  if (writer) {
    const int fd = writer->file.get();
    if (auto s = write_all_at(fd, wav_header(writer->sample_rate, writer->data_bytes), 0); !s) return s.take_error();
    if (auto s = full_flush(fd); !s) return s.take_error();
    // Released first so that the descriptor is not closed a second time, and closed by hand
    // because close can report an error.
    if (::close(writer->file.release()) != 0) return system_error(errno);
    reached(Step::FinishHeader);
    if (::rename(p.partial.c_str(), p.final.c_str()) != 0) return system_error(errno);
    reached(Step::FinishRenamed);
    // The new name must be durable before the store records it, or a crash could leave a record
    // pointing at no file.
    if (auto s = sync_audio_dir(); !s) return s.take_error();
  }
  if (auto owned = validate_owned_file(key.value(), p.final); !owned) return owned.take_error();

  std::string recorded = p.final.string();
  if (auto s = records.set_segment_audio_path(key->meeting_id, key->index, recorded); !s) {
    // The file holds acknowledged audio: it goes only with its meeting, when
    // that was deleted while the segment was being written.
    auto meeting = records.meeting_segments(key->meeting_id);
    // Only a lookup that succeeded and found no meeting counts; when the lookup itself fails, the
    // file stays.
    if (meeting && !meeting.value()) {
      ::unlink(p.final.c_str());
      (void)sync_audio_dir();
    }
    return s.take_error();
  }
  return recorded;
}

Status MeetingAudioManager::abort(std::string_view meeting_id, std::int64_t segment_index) {
  auto key = identity(meeting_id, segment_index);
  if (!key) return key.take_error();
  {
    WriterLock lock(*this);
    if (lock.broken) return error(kLockBroken);
    // Erasing nothing is fine: a partial file without an open writer is still removed below.
    writers_.erase(key.value());
  }
  const SegmentPaths p = paths(key.value());
  struct stat info {};
  // lstat looks at the name itself, so a dangling symbolic link is found as well. A file already
  // gone is success, which makes abort repeatable.
  if (::lstat(p.partial.c_str(), &info) != 0) return errno == ENOENT ? Status() : Status(system_error(errno));
  if (::unlink(p.partial.c_str()) != 0) return system_error(errno);
  return sync_audio_dir();
}

}  // namespace murla::meeting_audio
