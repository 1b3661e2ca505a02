#include "commands/export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <limits>
#include <memory>

#include "base/fs.h"
#include "base/os_error.h"
#include "base/text.h"
#include "commands/audio.h"
#include "platform/app.h"
#include "platform/dialog_answer.h"
#include "zip/zip_writer.h"

namespace murla::commands::export_ {
namespace {

using zip::ZipWriter;

constexpr std::string_view kBadName = "导出文件名无效";
constexpr std::string_view kBadEntry = "导出压缩包包含无效文件名";
constexpr std::string_view kBadCount = "导出文件数量无效";
constexpr std::string_view kContentTooLarge = "导出内容超过大小上限";
constexpr std::string_view kAudioTooLarge = "导出音频内容超过大小上限";
constexpr std::string_view kBadPath = "导出路径无效";
constexpr std::string_view kTargetIsLink = "导出目标不能是符号链接";
constexpr std::string_view kReadAudioFailed = "读取音频失败 ";
constexpr std::string_view kWorkerFailed = "导出异常: ";

// Recordings are copied into the archive in pieces of this size.
constexpr std::size_t kCopyChunk = 1 << 20;

Error error(std::string_view text) { return make_error(std::string(text)); }

bool allowed_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' || c == '-';
}

// The written path as the page receives it: resolved when it can be.
std::string result_path(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return utf8_lossy(resolved ? std::string_view(resolved.get()) : std::string_view(path.native()));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Copies one recording of the scanned folder into the open entry. The file
// is opened without following a link that was put in its place after the scan.
Status copy_recording(int folder, const std::string& name, ZipWriter& zip) {
  const auto read_failed = [&name] {
    return make_error(std::string(kReadAudioFailed) + name + ": " + last_os_error());
  };
  UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return read_failed();
  std::vector<std::uint8_t> buffer(kCopyChunk);
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failed();
    }
    if (n == 0) return {};
    if (auto s = zip.write(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n))); !s) return s;
  }
}

void emit_progress(platform::App& app, std::uint64_t current, std::uint64_t total, const std::string& filename) {
  app.emit(kProgressEvent, to_json(ExportProgress{current, total, filename}));
}

// Writes an archive of the composed files and, for the full export, the
// scanned recordings, announcing each entry when `app` is given.
Result<std::optional<std::string>> write_archive(platform::App* progress, const std::filesystem::path& path,
                                                 std::span<const ExportFile> files, const RecordingScan* scan) {
  auto created = create_private_export(path);
  if (!created) return created.take_error();
  PrivateExport& out = created.value();
  const std::uint64_t total = files.size() + (scan != nullptr ? scan->recordings.size() : 0);

  // Declared after the file, so that an unfinished archive is abandoned
  // before the file is closed and removed.
  auto begun = ZipWriter::begin(out.fd(), std::time(nullptr));
  if (!begun) return begun.take_error();
  ZipWriter& zip = begun.value();

  std::uint64_t current = 0;
  for (const ExportFile& file : files) {
    ++current;
    if (progress != nullptr) emit_progress(*progress, current, total, file.name);
    if (auto s = zip.begin_entry(file.name, ZipWriter::Method::Deflate); !s) return s.take_error();
    if (auto s = zip.write(file.content); !s) return s.take_error();
  }
  if (scan != nullptr) {
    for (const Recording& recording : scan->recordings) {
      ++current;
      if (progress != nullptr) emit_progress(*progress, current, total, recording.name);
      if (auto s = zip.begin_entry("audio/" + recording.name, ZipWriter::Method::Stored); !s) return s.take_error();
      if (auto s = copy_recording(scan->folder.get(), recording.name, zip); !s) return s.take_error();
    }
  }
  if (auto s = zip.finish(); !s) return s.take_error();
  if (auto s = out.commit(); !s) return s.take_error();
  return std::optional<std::string>(result_path(path));
}

}  // namespace

Json to_json(const ExportProgress& progress) {
  Json json = Json::object();
  json["current"] = progress.current;
  json["total"] = progress.total;
  json["filename"] = progress.filename;
  return json;
}

Result<std::string> safe_export_name(std::string_view name, Extensions allowed) {
  if (name.empty() || name.size() > kMaxNameBytes || name.front() == '.') return error(kBadName);
  // Only these bytes, so no folder part, no trailing slash and plain ASCII.
  if (!std::all_of(name.begin(), name.end(), [](char c) { return allowed_byte(static_cast<unsigned char>(c)); })) {
    return error(kBadName);
  }
  const auto extension = file_extension(name);
  const std::string lower = ascii_lower(extension.value_or(""));
  if (std::find(allowed.begin(), allowed.end(), lower) == allowed.end()) return error(kBadName);
  return std::string(name);
}

Result<std::string> safe_archive_entry(std::string_view name) {
  auto checked = safe_export_name(name, kTextExtensions);
  if (!checked) return error(kBadEntry);
  return checked;
}

Status validate_export_files(std::span<const ExportFile> files) {
  if (files.empty() || files.size() > kMaxFiles) return error(kBadCount);
  std::uint64_t total = 0;
  for (const ExportFile& file : files) {
    if (total > kMaxContentBytes) break;  // the size message wins over later names
    if (auto checked = safe_archive_entry(file.name); !checked) return checked.take_error();
    total += file.content.size();
  }
  if (total > kMaxContentBytes) return error(kContentTooLarge);
  return {};
}

Result<std::optional<std::filesystem::path>> selected_export_path(platform::App& app, std::string_view proposed,
                                                                  Extensions allowed) {
  if (auto checked = safe_export_name(proposed, allowed); !checked) return checked.take_error();
  // The proposed name passed, so it has an extension; the dialog's filter
  // shows it as written.
  const std::string extension(*file_extension(proposed));
  platform::SaveDialogRequest request;
  request.title = std::string(kDialogTitle);
  request.default_path = std::string(proposed);
  request.filters = {platform::FileFilter{std::string(kDialogFilterName), {extension}}};
  const std::optional<std::string> answer = app.dialogs().save_blocking(request);
  if (!answer) return std::optional<std::filesystem::path>();

  auto local = platform::dialog_answer_path(*answer);
  if (!local) return error(kBadPath);
  std::string chosen = std::move(*local);
  const auto slash = chosen.rfind('/');
  const std::string_view component =
      slash == std::string::npos ? std::string_view(chosen) : std::string_view(chosen).substr(slash + 1);
  if (component.empty() || component == "." || component == "..") return error(kBadPath);
  if (!file_extension(component)) chosen += "." + extension;

  const std::string name = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
  if (!valid_utf8(name)) return error(kBadPath);
  if (auto checked = safe_export_name(name, allowed); !checked) return checked.take_error();
  const std::filesystem::path path(chosen);
  if (fs::is_symlink(path)) return error(kTargetIsLink);
  return std::optional<std::filesystem::path>(path);
}

Result<PrivateExport> create_private_export(const std::filesystem::path& path) {
  auto created = fs::PrivateFileWriter::create(path);
  if (!created) {
    if (created.error().kind == fs::FileError::Kind::SymbolicLink) return error(kTargetIsLink);
    return make_error(created.error().text);
  }
  return std::move(created).value();
}

Result<RecordingScan> collect_recordings(const std::filesystem::path& folder) {
  RecordingScan scan;
  // A link in the folder's place is not the recordings folder.
  scan.folder.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!scan.folder.valid()) return RecordingScan{};
  std::uint64_t total = 0;
  bool too_large = false;
  const bool listed = fs::for_each_entry(scan.folder.get(), [&](int folder_fd, const fs::FolderEntry& entry) {
    const std::string_view name(entry.name);
    // The rule also refuses names that begin with a dot or are not ASCII.
    if (too_large || !safe_export_name(name, kRecordingExtensions)) return;
    struct stat info {};
    std::uint64_t size = std::numeric_limits<std::uint64_t>::max();  // a size that cannot be read
    if (::fstatat(folder_fd, entry.name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(info.st_mode)) return;
      size = static_cast<std::uint64_t>(info.st_size);
    } else if (entry.type != DT_REG) {
      return;  // an entry that cannot be read
    }
    total = saturating_add(total, size);
    if (total > kMaxAudioBytes) {
      too_large = true;
      return;
    }
    scan.recordings.push_back(Recording{std::string(name), size});
  });
  if (too_large) return error(kAudioTooLarge);
  if (!listed) return RecordingScan{};
  return scan;
}

Result<std::optional<std::string>> save_text_export(platform::App& app, const TextExportPayload& payload) {
  if (payload.content.size() > kMaxContentBytes) return error(kContentTooLarge);
  auto chosen = selected_export_path(app, payload.default_path, kTextExtensions);
  if (!chosen) return chosen.take_error();
  if (!chosen.value()) return std::optional<std::string>();
  const std::filesystem::path& path = *chosen.value();
  auto created = create_private_export(path);
  if (!created) return created.take_error();
  if (const auto error = fs::write_all(created->fd(), payload.content)) return make_error(os_error_text(error.value()));
  if (auto s = created->commit(); !s) return s.take_error();
  return std::optional<std::string>(result_path(path));
}

Result<std::optional<std::string>> save_full_export(platform::App& app, const FullExportPayload& payload,
                                                    const std::filesystem::path& recordings_folder) {
  if (auto s = validate_export_files(payload.files); !s) return s.take_error();
  auto chosen = selected_export_path(app, payload.default_path, kArchiveExtensions);
  if (!chosen) return chosen.take_error();
  if (!chosen.value()) return std::optional<std::string>();
  auto scan = collect_recordings(recordings_folder);
  if (!scan) return scan.take_error();
  // The archive is written on this file-pool worker. A failure that escapes
  // the writing (out of memory, or an event that could not be handed on)
  // ends the export like any other; the unfinished file is gone by then.
  try {
    return write_archive(&app, *chosen.value(), payload.files, &scan.value());
  } catch (const std::exception& failure) {
    return make_error(std::string(kWorkerFailed) + failure.what());
  } catch (...) {
    return make_error(std::string(kWorkerFailed) + "unknown failure");
  }
}

Result<std::optional<std::string>> save_export_bundle(platform::App& app, const ExportBundlePayload& payload) {
  if (auto s = validate_export_files(payload.files); !s) return s.take_error();
  auto chosen = selected_export_path(app, payload.default_path, kArchiveExtensions);
  if (!chosen) return chosen.take_error();
  if (!chosen.value()) return std::optional<std::string>();
  return write_archive(nullptr, *chosen.value(), payload.files, nullptr);
}

}  // namespace murla::commands::export_

namespace murla::commands::export_::ops {
namespace {

Error payload_error(const bridge::CommandCall& call, const Error& reason) {
  return make_error(bridge::invalid_args_text(call.name(), "payload", reason.text));
}

}  // namespace

bridge::CommandOutcome save_text_export(bridge::CommandCall& call) {
  auto payload = read_text_export_payload(call.json("payload"));
  if (!payload) return payload_error(call, payload.error());
  return bridge::optional_text_outcome(export_::save_text_export(call.app(), payload.value()));
}

bridge::CommandOutcome save_full_export(bridge::CommandCall& call) {
  auto payload = read_full_export_payload(call.json("payload"));
  if (!payload) return payload_error(call, payload.error());
  return bridge::optional_text_outcome(
      export_::save_full_export(call.app(), payload.value(), audio::ops::recordings_folder(call)));
}

bridge::CommandOutcome save_export_bundle(bridge::CommandCall& call) {
  auto payload = read_export_bundle_payload(call.json("payload"));
  if (!payload) return payload_error(call, payload.error());
  return bridge::optional_text_outcome(export_::save_export_bundle(call.app(), payload.value()));
}

}  // namespace murla::commands::export_::ops
