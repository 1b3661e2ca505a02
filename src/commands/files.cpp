#include "commands/files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/base64.h"
#include "base/fs.h"
#include "base/os_error.h"
#include "base/text.h"
#include "commands/audio.h"
#include "platform/file_manager.h"
#include "platform/program_launcher.h"

namespace murla::commands::system {
namespace {

constexpr std::string_view kRevealFailed = "打开文件位置失败: ";
constexpr std::string_view kNoDownloads = "无法获取下载目录";
constexpr std::string_view kBadName = "音频导出文件名无效";
constexpr std::string_view kTooLarge = "音频导出内容超过上限";
constexpr std::string_view kBadBase64 = "音频导出内容无效";
constexpr std::string_view kNotWav = "音频导出内容不是有效的 WAV";
constexpr std::string_view kWriteFailed = "写入音频失败: ";

bool valid_export_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  if (name.size() < 4 || !name.ends_with(".wav")) return false;
  for (const char c : name) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) return false;  // a "/" is refused here too, so the name is its own last component
  }
  return true;
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" or an absolute path, as xdg-user-dirs writes it.
std::optional<std::filesystem::path> configured_download_dir(const std::filesystem::path& home) {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path config =
      config_home && *config_home == '/' ? std::filesystem::path(config_home) : home / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line)) {
    if (!line.starts_with(kKey)) continue;
    std::string value = line.substr(kKey.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME/")) return home / value.substr(6);
    if (value.starts_with("/")) return std::filesystem::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Json client_runtime_info(const char* lang) {
  std::string locale = "unknown";
  if (lang && valid_utf8(lang)) {
    const std::string_view value(lang);
    locale = std::string(value.substr(0, value.find('.')));
  }
  Json info = Json::object();
  info["clientVersion"] = std::string(kClientVersion);
  info["platform"] = "macos";
  info["systemLocale"] = locale;
  return info;
}

Json get_client_runtime_info() { return client_runtime_info(std::getenv("LANG")); }

Status reveal_file_in_folder(std::string_view file_path, platform::ProgramLauncher& launcher,
                             const ShowInFileManager& show) {
  // Only an absolute path of a file that exists: never a URL, a relative
  // path or anything that could be read as an option, and never a file that
  // would be opened rather than shown.
  const auto refused = [](std::string_view why) { return make_error(std::string(kRevealFailed) + std::string(why)); };
  if (file_path.empty() || file_path.front() != '/' || file_path.find('\0') != std::string_view::npos) {
    return refused("the path is not absolute");
  }
  const std::filesystem::path file{std::string(file_path)};
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return refused(last_os_error());
  if (!S_ISREG(info.st_mode)) return refused("the path is not a file");
  const std::filesystem::path folder = file.parent_path();
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return refused("the folder is not a folder");

  if (show(file)) return {};
  // No file manager answers on the bus: open the folder that holds the file
  // (an absolute path, so never taken for an option; xdg-open refuses "--").
  const auto program = launcher.find("xdg-open");
  if (!program) return refused("xdg-open not found");
  if (auto started = launcher.start(*program, {folder.string()}); !started) return refused(started.error().text);
  return {};
}

std::optional<std::filesystem::path> download_dir() {
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::nullopt;
  if (auto configured = configured_download_dir(home)) return configured;
  return std::filesystem::path(home) / "Downloads";
}

Result<std::string> save_audio_to(const std::optional<std::filesystem::path>& folder, std::string_view base64_data,
                                  std::string_view filename) {
  if (!folder) return make_error(std::string(kNoDownloads));
  if (!valid_export_name(filename)) return make_error(std::string(kBadName));
  if (base64_data.size() > audio::kMaxBase64Bytes) return make_error(std::string(kTooLarge));
  const auto bytes = decode_base64_strict(base64_data);
  if (!bytes) return make_error(std::string(kBadBase64));
  const auto at = [&bytes](std::size_t offset, std::string_view tag) {
    return std::string_view(reinterpret_cast<const char*>(bytes->data()) + offset, 4) == tag;
  };
  if (bytes->size() < 44 || bytes->size() > audio::kMaxDecodedBytes || !at(0, "RIFF") || !at(8, "WAVE")) {
    return make_error(std::string(kNotWav));
  }
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  const std::filesystem::path path = *folder / std::string(filename);
  if (auto written = fs::write_private_file(path, std::span<const std::uint8_t>(*bytes)); !written) {
    return make_error(std::string(kWriteFailed) + written.error().text);
  }
  return utf8_lossy(path.string());
}

}  // namespace murla::commands::system

namespace murla::commands::system::ops {

bridge::CommandOutcome get_client_runtime_info(bridge::CommandCall&) { return system::get_client_runtime_info(); }

bridge::CommandOutcome reveal_file_in_folder(bridge::CommandCall& call) {
  return bridge::status_outcome(system::reveal_file_in_folder(
      call.text("filePath"), platform::system_program_launcher(), &platform::show_item_in_file_manager));
}

bridge::CommandOutcome save_audio_to_downloads(bridge::CommandCall& call) {
  return bridge::text_outcome(system::save_audio_to(download_dir(), call.text("base64Data"), call.text("filename")));
}

}  // namespace murla::commands::system::ops
