#include "commands/audio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "base/base64.h"
#include "base/clock.h"
#include "base/data_dir.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/unique_fd.h"
#include "platform/app.h"
#include "storage/storage.h"

namespace murla::commands::audio {
namespace {

constexpr std::string_view kInvalidId = "音频记录 ID 无效";
constexpr std::string_view kFolderIsLink = "音频目录不能是符号链接";
constexpr std::string_view kTooLarge = "音频数据超过本地保存上限";
constexpr std::string_view kBadBase64 = "音频数据格式无效";
constexpr std::string_view kNotWav = "音频文件不是有效的 WAV";
constexpr std::string_view kOddPcm = "PCM 音频长度无效";
constexpr std::string_view kBadRate = "音频采样率无效";
constexpr std::string_view kFileIsLink = "音频文件不能是符号链接";

bool valid_recording_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (unsigned char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The command's text for a file failure: its own for a link, else the system's.
Error file_error(const fs::FileError& error, std::string_view link_text) {
  return make_error(error.kind == fs::FileError::Kind::SymbolicLink ? std::string(link_text) : error.text);
}

Status ensure_private_directory(const std::filesystem::path& path) {
  if (auto folder = fs::ensure_private_dir(path); !folder) return file_error(folder.error(), kFolderIsLink);
  return {};
}

Result<std::vector<std::uint8_t>> decode_bounded_audio(std::string_view text) {
  if (text.size() > kMaxBase64Bytes) return make_error(std::string(kTooLarge));
  auto decoded = decode_base64_strict(text);
  if (!decoded) return make_error(std::string(kBadBase64));
  if (decoded->size() > kMaxDecodedBytes) return make_error(std::string(kTooLarge));
  return std::move(*decoded);
}

// Written under a temporary name and renamed over the old recording, so a
// failed write keeps the recording that was there.
Status write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (auto written = fs::write_private_file(path, bytes); !written) return file_error(written.error(), kFileIsLink);
  return {};
}

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put_tag(std::vector<std::uint8_t>& out, std::size_t at, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(tag[i]);
}

std::filesystem::path recording_path(const std::filesystem::path& folder, std::string_view id) {
  return folder / (std::string(id) + ".wav");
}

}  // namespace

std::filesystem::path audio_dir(const DataFolder& data) { return data.path / "audio"; }

std::vector<std::uint8_t> wav_file(std::span<const std::uint8_t> pcm, std::uint32_t sample_rate) {
  std::vector<std::uint8_t> out(44 + pcm.size());
  const auto length = static_cast<std::uint32_t>(pcm.size());
  put_tag(out, 0, "RIFF");
  put_u32(out, 4, length + 36);
  put_tag(out, 8, "WAVE");
  put_tag(out, 12, "fmt ");
  put_u32(out, 16, 16);
  put_u16(out, 20, 1);
  put_u16(out, 22, 1);
  put_u32(out, 24, sample_rate);
  put_u32(out, 28, sample_rate * 2);
  put_u16(out, 32, 2);
  put_u16(out, 34, 16);
  put_tag(out, 36, "data");
  put_u32(out, 40, length);
  std::copy(pcm.begin(), pcm.end(), out.begin() + 44);
  return out;
}

Result<std::string> save_audio_file(const std::filesystem::path& folder, std::string_view id,
                                    std::string_view wav_base64) {
  if (!valid_recording_id(id)) return make_error(std::string(kInvalidId));
  if (auto s = ensure_private_directory(folder); !s) return s.take_error();
  auto data = decode_bounded_audio(wav_base64);
  if (!data) return data.take_error();
  const auto& bytes = *data;
  const auto tag = [&](std::size_t at, std::string_view t) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + at, 4) == t;
  };
  if (bytes.size() < 44 || !tag(0, "RIFF") || !tag(8, "WAVE")) return make_error(std::string(kNotWav));
  const auto path = recording_path(folder, id);
  if (auto s = write_private_file(path, bytes); !s) return s.take_error();
  return path.string();
}

Result<std::string> save_pcm_as_wav(const std::filesystem::path& folder, std::string_view id,
                                    std::string_view pcm_base64, std::optional<std::uint32_t> sample_rate) {
  if (!valid_recording_id(id)) return make_error(std::string(kInvalidId));
  if (auto s = ensure_private_directory(folder); !s) return s.take_error();
  auto pcm = decode_bounded_audio(pcm_base64);
  if (!pcm) return pcm.take_error();
  if (pcm->size() % 2 != 0) return make_error(std::string(kOddPcm));
  const std::uint32_t rate = sample_rate.value_or(16000);
  if (rate < 8000 || rate > 96000) return make_error(std::string(kBadRate));
  const auto path = recording_path(folder, id);
  if (auto s = write_private_file(path, wav_file(*pcm, rate)); !s) return s.take_error();
  return path.string();
}

std::size_t sweep_recordings(murla::storage::Storage& store, const std::filesystem::path& data_dir,
                             std::int64_t now_ms) {
  const Json enabled = store.get("audioRetentionEnabled", Json(false));
  const Json days_value = store.get("audioRetentionDays", Json(0));
  std::int64_t days = 0;
  if (enabled.is_boolean() && enabled.get<bool>()) {
    if (auto d = json_integer(days_value)) {
      if (*d < 0) return 0;
      days = *d;
    }
  }
  // A retention so long that the cut-off leaves the range keeps everything.
  constexpr std::int64_t kDayMs = 86'400'000;
  if (days > std::numeric_limits<std::int64_t>::max() / kDayMs) return 0;
  const std::int64_t span = days * kDayMs;
  if (now_ms < std::numeric_limits<std::int64_t>::min() + span) return 0;
  const std::int64_t cutoff = now_ms - span;

  // A link in the folder's place, or a folder of another user, is not swept:
  // nothing outside the data folder is deleted.
  auto listed = fs::open_own_dir(data_dir / "audio");
  if (!listed) return 0;
  std::size_t removed = 0;
  fs::for_each_entry(listed->get(), [&](int at, const fs::FolderEntry& entry) {
    // The status follows a link; the removal takes the link, not its target.
    struct stat info {};
    if (::fstatat(at, entry.name, &info, 0) != 0 || !S_ISREG(info.st_mode)) return;
    const std::int64_t mtime = info.st_mtim.tv_sec < 0 ? 0
                                                       : static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
                                                             info.st_mtim.tv_nsec / 1'000'000;
    if (mtime < cutoff && ::unlinkat(at, entry.name, 0) == 0) ++removed;
  });
  return removed;
}

void sweep_expired_recordings(murla::storage::Storage& store, const std::filesystem::path& data_dir) {
  const auto removed = sweep_recordings(store, data_dir, now_ms());
  if (removed > 0) log::info("murla", "Audio cleanup: deleted {} expired files", removed);
}

}  // namespace murla::commands::audio

namespace murla::commands::audio::ops {

std::filesystem::path recordings_folder(bridge::CommandCall& call) {
  return audio_dir(call.app().states().get<DataFolder>());
}

bridge::CommandOutcome save_audio_file(bridge::CommandCall& call) {
  return bridge::text_outcome(audio::save_audio_file(recordings_folder(call), call.text("id"), call.text("wavBase64")));
}

bridge::CommandOutcome save_pcm_as_wav(bridge::CommandCall& call) {
  return bridge::text_outcome(audio::save_pcm_as_wav(recordings_folder(call), call.text("id"), call.text("pcmBase64"),
                                                     call.optional_u32("sampleRate")));
}

}  // namespace murla::commands::audio::ops
