#include "meeting_audio/meeting_audio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "meeting_audio/file_steps.h"
#include "platform/dialog_answer.h"
#include "platform/services.h"

namespace murla::meeting_audio {

using files::canonical;
using files::error;
using files::system_error;

namespace {

constexpr std::string_view kBadExportPath = "录音导出路径无效";
constexpr std::string_view kExportNotWav = "录音导出扩展名必须是 WAV";
constexpr std::string_view kNoRecording = "会议分段没有本地录音";
constexpr std::string_view kExportIsLink = "录音导出目标不能是符号链接";
constexpr std::string_view kExportIsSource = "录音导出目标不能覆盖源文件";
constexpr std::string_view kNotWav = "会议录音不是有效 WAV";
constexpr std::size_t kCopyChunk = 1 << 16;

}  // namespace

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
  auto is_wav = has_wav_marks(in.get());
  if (!is_wav) return is_wav.take_error();
  if (!is_wav.value()) return error(kNotWav);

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

}  // namespace murla::meeting_audio
