#include "meeting_audio/meeting_audio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "base/unique_fd.h"
#include "meeting_audio/file_steps.h"
#include "meeting_audio/writers.h"

namespace murla::meeting_audio {

using files::canonical;
using files::error;
using files::full_flush;
using files::system_error;

namespace {

constexpr std::string_view kDirIsLink = "会议录音目录不能是符号链接";
constexpr std::string_view kNotThisSegment = "会议录音路径不属于当前分段";
constexpr std::string_view kNotRegular = "会议录音源文件无效";
constexpr std::string_view kOutsideRoot = "会议录音路径越界";

}  // namespace

MeetingAudioManager::MeetingAudioManager(std::filesystem::path audio_root) : audio_root_(std::move(audio_root)) {}

MeetingAudioManager::~MeetingAudioManager() = default;

std::size_t MeetingAudioManager::open_writer_count() const {
  std::lock_guard lock(writers_mutex_);
  return writers_.size();
}

SegmentPaths MeetingAudioManager::paths(const SegmentKey& key) const { return segment_paths(audio_root_, key); }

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

}  // namespace murla::meeting_audio
