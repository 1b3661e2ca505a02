#include "meeting_audio/meeting_audio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <limits>
#include <span>

#include "base/base64.h"
#include "base/fs.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/uuid.h"
#include "platform/dialog_answer.h"
#include "platform/services.h"
#include "storage/as_error.h"
#include "storage/sql/store_error.h"
#include "storage/storage.h"

namespace murla::meeting_audio {
namespace {

constexpr std::string_view kBadId = "会议录音 ID 无效";
constexpr std::string_view kBadIdentity = "会议录音标识无效";
constexpr std::string_view kDirIsLink = "会议录音目录不能是符号链接";
constexpr std::string_view kNotThisSegment = "会议录音路径不属于当前分段";
constexpr std::string_view kNotRegular = "会议录音源文件无效";
constexpr std::string_view kOutsideRoot = "会议录音路径越界";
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
constexpr std::string_view kBeingDeleted = "会议录音正在删除";
constexpr std::string_view kBadExportPath = "录音导出路径无效";
constexpr std::string_view kExportNotWav = "录音导出扩展名必须是 WAV";
constexpr std::string_view kNoRecording = "会议分段没有本地录音";
constexpr std::string_view kExportIsLink = "录音导出目标不能是符号链接";
constexpr std::string_view kExportIsSource = "录音导出目标不能覆盖源文件";
constexpr std::string_view kNotWav = "会议录音不是有效 WAV";

constexpr std::string_view kPartialSuffix = ".partial";
constexpr std::string_view kDeletingSuffix = ".deleting";
constexpr std::size_t kCopyChunk = 1 << 16;

Error error(std::string_view text) { return make_error(std::string(text)); }
Error system_error(int error_number) { return make_error(os_error_text(error_number)); }

bool exists_no_follow(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The full flush: the file's data and metadata on the storage device.
// Folders on file systems that cannot flush them say EINVAL, which is
// not a failure.
Status full_flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL) return {};
    return system_error(errno);
  }
  return {};
}

// Writes every byte at `offset`, repeating interrupted and partial writes; a
// write that takes no bytes fails.
Status write_all_at(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (n == 0) return system_error(EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The kinds of file a segment has in the audio root.
enum class FileKind { Final, Partial, Deleting };

// A name in the audio root that belongs to a segment:
// "<canonical meeting id>-<decimal index>.wav", with ".partial" or
// ".deleting" behind it.
std::optional<std::pair<SegmentKey, FileKind>> parse_segment_file(std::string_view name) {
  constexpr std::size_t kIdLength = 36;
  if (name.size() < kIdLength + 2 || name[kIdLength] != '-') return std::nullopt;
  const std::string_view id = name.substr(0, kIdLength);
  std::string_view rest = name.substr(kIdLength + 1);
  std::size_t digits = 0;
  std::int64_t index = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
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
  if (!key || std::to_string(index) != name.substr(kIdLength + 1, digits)) return std::nullopt;
  return std::pair{std::move(key.value()), kind};
}

std::optional<std::filesystem::path> canonical(const std::filesystem::path& path, int& error_number) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    error_number = errno;
    return std::nullopt;
  }
  return std::filesystem::path(resolved.get());
}

// A new partial file that holds the header alone, made durable before it
// appears under its name, so that a crash never leaves a partial file
// without its header. Creation is exclusive: an existing file at the name
// fails with "File exists". Where the file system cannot make unnamed files
// the file is created under its name and the header written after.
Result<UniqueFd> create_partial_file(const std::filesystem::path& root, const std::filesystem::path& partial,
                                     std::uint32_t sample_rate) {
  const auto header = wav_header(sample_rate, 0);
  UniqueFd fd(::open(root.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.valid()) {
    if (::fchmod(fd.get(), 0600) != 0) return system_error(errno);
    if (auto s = write_all_at(fd.get(), header, 0); !s) return s.take_error();
    if (auto s = full_flush(fd.get()); !s) return s.take_error();
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, partial.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return system_error(errno);
    }
    return fd;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return system_error(errno);
  fd.reset(::open(partial.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return system_error(errno);
  Status written = ::fchmod(fd.get(), 0600) == 0 ? write_all_at(fd.get(), header, 0) : Status(system_error(errno));
  if (written) written = full_flush(fd.get());
  if (!written) {
    fd.reset();
    ::unlink(partial.c_str());
    return written.take_error();
  }
  return fd;
}

}  // namespace

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t sample_rate, std::uint32_t data_bytes) {
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  const auto mark = [&h](std::size_t at, std::string_view text) {
    for (std::size_t i = 0; i < 4; ++i) h[at + i] = static_cast<std::uint8_t>(text[i]);
  };
  const std::uint32_t riff_size = data_bytes > 0xFFFF'FFFFu - 36 ? 0xFFFF'FFFFu : data_bytes + 36;
  mark(0, "RIFF");
  put_u32(&h[4], riff_size);
  mark(8, "WAVE");
  mark(12, "fmt ");
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);  // PCM
  put_u16(&h[22], 1);  // mono
  put_u32(&h[24], sample_rate);
  put_u32(&h[28], sample_rate * 2);
  put_u16(&h[32], 2);
  put_u16(&h[34], 16);
  mark(36, "data");
  put_u32(&h[40], data_bytes);
  return h;
}

Result<SegmentKey> identity(std::string_view meeting_id, std::int64_t index) {
  const auto parsed = parse_uuid(meeting_id);
  if (!parsed) return error(kBadId);
  std::string canonical_id = parsed->hyphenated();
  if (canonical_id != meeting_id || index < 0) return error(kBadIdentity);
  return SegmentKey{std::move(canonical_id), index};
}

// One open segment file: positioned by offset, never by the file position.
class MeetingAudioManager::Writer {
 public:
  Writer(SegmentPaths paths, UniqueFd file, std::uint32_t sample_rate)
      : paths(std::move(paths)), file(std::move(file)), sample_rate(sample_rate) {}

  SegmentPaths paths;
  UniqueFd file;
  std::uint32_t sample_rate;
  std::uint32_t data_bytes = 0;  // what the file holds after its header
};

// The writer lock. A holder that fails with an exception leaves the writers
// in an unknown state, so every later holder is refused.
struct MeetingAudioManager::WriterLock {
  explicit WriterLock(MeetingAudioManager& manager)
      : lock(manager.writers_mutex_), broken(manager.writers_broken_), exceptions(std::uncaught_exceptions()) {}
  ~WriterLock() {
    if (std::uncaught_exceptions() > exceptions) broken = true;
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  std::unique_lock<std::mutex> lock;
  bool& broken;
  int exceptions;
};

MeetingAudioManager::MeetingAudioManager(std::filesystem::path audio_root) : audio_root_(std::move(audio_root)) {}

MeetingAudioManager::~MeetingAudioManager() = default;

std::size_t MeetingAudioManager::open_writer_count() const {
  std::lock_guard lock(writers_mutex_);
  return writers_.size();
}

SegmentPaths MeetingAudioManager::paths(const SegmentKey& key) const {
  const std::string base = key.meeting_id + "-" + std::to_string(key.index) + ".wav";
  return SegmentPaths{audio_root_ / (base + std::string(kPartialSuffix)), audio_root_ / base,
                      audio_root_ / (base + std::string(kDeletingSuffix))};
}

Status MeetingAudioManager::ensure_private_audio_dir() const {
  const std::filesystem::path meetings = audio_root_.parent_path();
  for (const std::filesystem::path& level : {meetings.parent_path(), meetings}) {
    if (level.empty()) continue;
    if (fs::is_symlink(level)) return error(kDirIsLink);
    std::error_code ec;
    std::filesystem::create_directories(level, ec);
    if (ec) return system_error(ec.value());
  }
  if (fs::is_symlink(audio_root_)) return error(kDirIsLink);
  auto root = fs::ensure_private_dir(audio_root_);
  if (!root) {
    if (root.error().kind == fs::FileError::Kind::SymbolicLink) return error(kDirIsLink);
    return make_error(root.error().text);
  }
  return {};
}

Status MeetingAudioManager::sync_audio_dir() const {
  UniqueFd dir(::open(audio_root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return system_error(errno);
  return full_flush(dir.get());
}

Result<std::filesystem::path> MeetingAudioManager::validate_owned_file(const SegmentKey& key,
                                                                       const std::filesystem::path& stored) const {
  if (auto s = ensure_private_audio_dir(); !s) return s.take_error();
  if (stored != paths(key).final) return error(kNotThisSegment);
  struct stat info {};
  if (::lstat(stored.c_str(), &info) != 0) return system_error(errno);
  if (!S_ISREG(info.st_mode)) return error(kNotRegular);
  int error_number = 0;
  const auto root = canonical(audio_root_, error_number);
  if (!root) return system_error(error_number);
  auto file = canonical(stored, error_number);
  if (!file) return system_error(error_number);
  if (file->parent_path() != *root) return error(kOutsideRoot);
  return std::move(*file);
}

Result<std::optional<std::filesystem::path>> MeetingAudioManager::owned_database_path(SegmentRecords& records,
                                                                                      const SegmentKey& key) const {
  auto stored = records.segment_audio_path(key.meeting_id, key.index);
  if (!stored) return stored.take_error();
  if (!stored.value()) return std::optional<std::filesystem::path>();
  auto owned = validate_owned_file(key, *stored.value());
  if (!owned) return owned.take_error();
  return std::optional<std::filesystem::path>(std::move(owned.value()));
}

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
  if (exists_no_follow(p.final) || exists_no_follow(p.deleting)) return error(kSegmentExists);
  if (fs::is_symlink(p.partial)) return error(kPartialIsLink);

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
  std::string answer = p.partial.string();
  writers_.emplace(std::move(key.value()),
                   std::make_unique<Writer>(std::move(p), std::move(file.value()), sample_rate));
  return answer;
}

Status MeetingAudioManager::append_base64(std::string_view meeting_id, std::int64_t segment_index,
                                          std::string_view pcm_base64) {
  auto key = identity(meeting_id, segment_index);
  if (!key) return key.take_error();
  if (pcm_base64.size() >= kMaxBatchTextChars) return error(kBatchTooLong);
  const auto batch = decode_base64_strict(pcm_base64);
  if (!batch) return error(kBadData);
  if (batch->empty() || batch->size() > kMaxBatchBytes || batch->size() % 2 != 0) return error(kBadBatch);

  WriterLock lock(*this);
  if (lock.broken) return error(kLockBroken);
  const auto found = writers_.find(key.value());
  if (found == writers_.end()) return error(kNotOpen);
  Writer& writer = *found->second;
  const std::uint64_t total = std::uint64_t{writer.data_bytes} + batch->size();
  if (total >= kDataLimit) return error(kTooLarge);

  const int fd = writer.file.get();
  const off_t good_end = static_cast<off_t>(kWavHeaderBytes + writer.data_bytes);
  // Back to the last good length and header, so that nothing of a failed
  // batch stays in the file.
  const auto cut_back = [&](Error failure) -> Status {
    (void)::ftruncate(fd, good_end);
    (void)write_all_at(fd, wav_header(writer.sample_rate, writer.data_bytes), 0);
    (void)full_flush(fd);
    return failure;
  };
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
    if (auto node = writers_.extract(key.value())) writer = std::move(node.mapped());
  }
  const SegmentPaths p = paths(key.value());
  if (writer) {
    const int fd = writer->file.get();
    if (auto s = write_all_at(fd, wav_header(writer->sample_rate, writer->data_bytes), 0); !s) return s.take_error();
    if (auto s = full_flush(fd); !s) return s.take_error();
    if (::close(writer->file.release()) != 0) return system_error(errno);
    reached(Step::FinishHeader);
    if (::rename(p.partial.c_str(), p.final.c_str()) != 0) return system_error(errno);
    reached(Step::FinishRenamed);
    if (auto s = sync_audio_dir(); !s) return s.take_error();
  }
  if (auto owned = validate_owned_file(key.value(), p.final); !owned) return owned.take_error();

  std::string recorded = p.final.string();
  if (auto s = records.set_segment_audio_path(key->meeting_id, key->index, recorded); !s) {
    // The file holds acknowledged audio: it goes only with its meeting, when
    // that was deleted while the segment was being written.
    auto meeting = records.meeting_segments(key->meeting_id);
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
    writers_.erase(key.value());
  }
  const SegmentPaths p = paths(key.value());
  struct stat info {};
  if (::lstat(p.partial.c_str(), &info) != 0) return errno == ENOENT ? Status() : Status(system_error(errno));
  if (::unlink(p.partial.c_str()) != 0) return system_error(errno);
  return sync_audio_dir();
}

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

Result<std::optional<std::string>> MeetingAudioManager::export_segment_to(platform::Dialogs& dialogs,
                                                                          SegmentRecords& records,
                                                                          std::string_view meeting_id,
                                                                          std::int64_t segment_index) {
  auto key = identity(meeting_id, segment_index);
  if (!key) return key.take_error();
  platform::SaveDialogRequest request;
  request.title = std::string(kExportDialogTitle);
  // Named as the meetings page names the segment ("第 122 段录音" is the
  // 122nd segment, index 121), in a form no segment file of the audio folder has.
  request.default_path = key.value().meeting_id + "-segment-" + std::to_string(key.value().index + 1) + ".wav";
  request.filters = {platform::FileFilter{std::string(kExportFilterName), {"wav"}}};
  const std::optional<std::string> answer = dialogs.save_blocking(request);
  if (!answer) return std::optional<std::string>();

  auto chosen = platform::dialog_answer_path(*answer);
  if (!chosen || chosen->empty()) return error(kBadExportPath);
  std::filesystem::path target(*chosen);
  if (const auto name = target.filename(); name.empty() || name == "." || name == "..") return error(kBadExportPath);
  const auto extension = file_extension(target.filename().string());
  if (!extension) target += ".wav";
  if (!ascii_iequals(file_extension(target.filename().string()).value_or(""), "wav")) return error(kExportNotWav);

  auto owned = owned_database_path(records, key.value());
  if (!owned) return owned.take_error();
  if (!owned.value()) return error(kNoRecording);
  const std::filesystem::path& source = *owned.value();

  if (fs::is_symlink(target)) return error(kExportIsLink);
  struct stat source_info {};
  struct stat target_info {};
  const bool same_inode = ::stat(source.c_str(), &source_info) == 0 && ::stat(target.c_str(), &target_info) == 0 &&
                          source_info.st_dev == target_info.st_dev && source_info.st_ino == target_info.st_ino;
  if (target == source || same_inode) return error(kExportIsSource);

  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) return system_error(errno);
  std::array<std::uint8_t, 12> marks{};
  std::size_t got = 0;
  while (got < marks.size()) {
    const ssize_t n = ::pread(in.get(), marks.data() + got, marks.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  const auto is_mark = [&marks](std::size_t at, std::string_view text) {
    return std::equal(text.begin(), text.end(), marks.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  if (got < marks.size() || !is_mark(0, "RIFF") || !is_mark(8, "WAVE")) return error(kNotWav);

  // Written beside the target and renamed over it once complete, so that a
  // failure or a crash never leaves a torn copy and keeps what stood there.
  auto out = fs::PrivateFileWriter::create(target);
  if (!out) {
    if (out.error().kind == fs::FileError::Kind::SymbolicLink) return error(kExportIsLink);
    return make_error(out.error().text);
  }
  std::vector<std::uint8_t> buffer(kCopyChunk);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    if (n == 0) break;
    if (const auto e = fs::write_all(out->fd(), std::span(buffer.data(), static_cast<std::size_t>(n)))) {
      return system_error(e.value());
    }
  }
  reached(Step::ExportWritten);
  if (auto s = out->commit(); !s) return s.take_error();
  int error_number = 0;
  const auto written = canonical(target, error_number);
  return std::optional<std::string>(written ? written->string() : target.string());
}

namespace {

// The sample rate and data length a partial file's header declares, when it
// is the header this manager writes and the file holds at least that much
// data (an append cut off by a kill may have left more, never less).
std::optional<std::pair<std::uint32_t, std::uint32_t>> agreeing_header(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < static_cast<off_t>(kWavHeaderBytes)) {
    return std::nullopt;
  }
  std::array<std::uint8_t, kWavHeaderBytes> header{};
  std::size_t got = 0;
  while (got < header.size()) {
    const ssize_t n = ::pread(fd, header.data() + got, header.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  const auto u32 = [&header](std::size_t at) {
    return std::uint32_t{header[at]} | std::uint32_t{header[at + 1]} << 8 | std::uint32_t{header[at + 2]} << 16 |
           std::uint32_t{header[at + 3]} << 24;
  };
  const std::uint32_t sample_rate = u32(24);
  const std::uint32_t data_bytes = u32(40);
  if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate) return std::nullopt;
  if (data_bytes % 2 != 0 || data_bytes >= kDataLimit) return std::nullopt;
  if (header != wav_header(sample_rate, data_bytes)) return std::nullopt;
  if (static_cast<std::uint64_t>(info.st_size) < kWavHeaderBytes + std::uint64_t{data_bytes}) return std::nullopt;
  return std::pair{sample_rate, data_bytes};
}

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

namespace murla::meeting_audio {
namespace {

class StoreRecords final : public SegmentRecords {
 public:
  explicit StoreRecords(murla::storage::Storage& store) : store_(store) {}

  Result<std::optional<std::vector<std::int64_t>>> meeting_segments(std::string_view meeting_id) override {
    auto detail = store_.meeting_get(meeting_id);
    if (!detail) return murla::storage::as_error(detail.error());
    if (!detail.value()) return std::optional<std::vector<std::int64_t>>();
    std::vector<std::int64_t> indexes;
    for (const auto& segment : detail.value()->segments) indexes.push_back(segment.segment_index);
    return std::optional(std::move(indexes));
  }
  Result<std::optional<std::string>> segment_audio_path(std::string_view meeting_id,
                                                        std::int64_t segment_index) override {
    auto path = store_.meeting_segment_audio_path(meeting_id, segment_index);
    if (!path) return murla::storage::as_error(path.error());
    return std::move(path.value());
  }
  Status set_segment_audio_path(std::string_view meeting_id, std::int64_t segment_index,
                                const std::optional<std::string>& path) override {
    std::optional<std::filesystem::path> file;
    if (path) file = std::filesystem::path(*path);
    auto set = store_.meeting_set_segment_audio_path(meeting_id, segment_index, file);
    if (!set) return murla::storage::as_error(set.error());
    return {};
  }
  Result<std::vector<std::pair<std::int64_t, std::string>>> audio_paths(std::string_view meeting_id) override {
    auto paths = store_.meeting_audio_paths(meeting_id);
    if (!paths) return murla::storage::as_error(paths.error());
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (auto& entry : paths.value()) out.emplace_back(entry.segment_index, std::move(entry.path));
    return out;
  }
  Result<bool> delete_meeting(std::string_view meeting_id) override {
    auto deleted = store_.meeting_delete(meeting_id);
    if (!deleted) return murla::storage::as_error(deleted.error());
    return deleted.value();
  }

 private:
  murla::storage::Storage& store_;
};

}  // namespace

std::unique_ptr<SegmentRecords> store_records(murla::storage::Storage& store) {
  return std::make_unique<StoreRecords>(store);
}

}  // namespace murla::meeting_audio
