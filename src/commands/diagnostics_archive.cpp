#include "commands/diagnostics_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/data_dir.h"
#include "base/fs.h"
#include "base/json_reader.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "diagnostics/diagnostic_log.h"
#include "platform/app.h"
#include "storage/storage.h"
#include "zip/zip_writer.h"

namespace murla::commands::diagnostics {
namespace {

using json_reader::object_or_array;
using json_reader::RecordReader;
using zip::ZipWriter;

constexpr std::string_view kDescriptionTooLong = "问题描述超过长度上限";
constexpr std::string_view kInvalidOccurrence = "问题发生时间无效";
constexpr std::string_view kTooManyImages = "诊断截图数量超过上限";
constexpr std::string_view kImagesTooLarge = "诊断截图总大小超过上限";
constexpr std::string_view kInvalidImageSize = "诊断截图大小无效";
constexpr std::string_view kInvalidImageType = "诊断截图类型或文件签名无效";
constexpr std::string_view kFolderIsLink = "诊断目录不能是符号链接";
constexpr std::string_view kFileIsLink = "诊断文件不能是符号链接";

constexpr std::string_view kOccurrences[] = {"just_now", "within_1h", "today", "yesterday", "older", "not_sure"};

constexpr std::array<std::string_view, 4> kImageFields = {"name", "type", "size", "data"};
constexpr std::array<std::string_view, 3> kRequestFields = {"description", "issueOccurrence", "images"};

Result<DiagImage> read_image(const Json& value) {
  RecordReader r(value, object_or_array("DiagImage", kImageFields));
  DiagImage image;
  image.name = r.text("name");
  image.type = r.text("type");
  image.size = r.u64("size");
  image.data = r.sequence<std::uint8_t>("data", json_reader::read_as<std::uint8_t>);
  return r.finish(std::move(image));
}

// Unicode scalar values of valid UTF-8: the bytes that begin a sequence.
std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool starts_with(const std::vector<std::uint8_t>& data, std::size_t offset, std::string_view bytes) {
  return data.size() >= offset + bytes.size() && std::memcmp(data.data() + offset, bytes.data(), bytes.size()) == 0;
}

// Two-space indented JSON; text that is not UTF-8 (none should reach here)
// is replaced rather than thrown on.
std::string indented(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

Json manifest(const DiagnosticsZipRequest& request, Clock::time_point now) {
  Json out = Json::object();
  out["appVersion"] = kAppVersion;
  out["description"] = request.description;
  out["generatedAt"] = format_local(now, "%Y-%m-%d %H:%M:%S");
  out["imageCount"] = request.images.size();
  out["issueOccurrence"] = request.issue_occurrence;
  out["platform"] = kPlatform;
  return out;
}

Json archive_timeline(const std::vector<LogFile>& logs, std::string_view occurrence, Clock::time_point now) {
  const ParsedLogs parsed = parse_log_files(logs);
  const auto kept = entries_in_window(parsed.entries, occurrence, now);
  const auto newest = kept.size() > kArchiveTimelineLimit ? kept.last(kArchiveTimelineLimit) : kept;
  Json out = Json::array();
  for (auto it = newest.rbegin(); it != newest.rend(); ++it) out.push_back(to_json(*it));
  return out;
}

Status add_entry(ZipWriter& zip, std::string_view name, std::span<const std::uint8_t> bytes) {
  if (auto begun = zip.begin_entry(name, ZipWriter::Method::Deflate); !begun) return begun;
  return zip.write(bytes);
}

Status add_entry(ZipWriter& zip, std::string_view name, std::string_view text) {
  return add_entry(zip, name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Status write_archive(int fd, storage::Storage& storage, const DiagnosticsZipRequest& request,
                     const ArchiveFolders& folders, Clock::time_point now) {
  auto zip = ZipWriter::begin(fd, Clock::to_time_t(now));
  if (!zip) return zip.take_error();
  if (auto s = add_entry(*zip, "manifest.json", indented(manifest(request, now))); !s) return s;
  if (auto s = add_entry(*zip, "settings.json", indented(collect_safe_settings(storage))); !s) return s;
  const std::vector<LogFile> logs = read_log_files(folders.logs);
  for (const LogFile& log : logs) {
    if (!log.content) continue;
    if (auto s = add_entry(*zip, "logs/" + std::string(log.name), *log.content); !s) return s;
  }
  for (std::size_t i = 0; i < request.images.size(); ++i) {
    const DiagImage& image = request.images[i];
    auto extension = diagnostic_image_extension(image);
    if (!extension) return extension.take_error();
    const std::string name = "images/screenshot-" + std::to_string(i + 1) + "." + std::string(*extension);
    if (auto s = add_entry(*zip, name, image.data); !s) return s;
  }
  if (auto s = add_entry(*zip, "timeline.json", indented(archive_timeline(logs, request.issue_occurrence, now))); !s) {
    return s;
  }
  return zip->finish();
}

// Whether `inner` lies inside `outer`, compared component by component.
bool inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto a = inner.begin();
  for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
    if (a == inner.end() || *a != *b) return false;
  }
  return true;
}

bool has_zip_extension(std::string_view path) {
  const auto extension = file_extension(path);
  return extension && *extension == "zip";
}

// Copies every byte of `from` to `to`.
std::error_code copy_bytes(int from, int to) {
  std::array<std::uint8_t, 1 << 16> buffer{};
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    if (n == 0) return {};
    if (auto error = fs::write_all(to, std::span(buffer.data(), static_cast<std::size_t>(n)))) return error;
  }
}

}  // namespace

Result<DiagnosticsZipRequest> read_diagnostics_zip_request(const Json& data) {
  RecordReader r(data, object_or_array("DiagnosticsZipRequest", kRequestFields));
  DiagnosticsZipRequest request;
  request.description = r.text("description");
  request.issue_occurrence = r.text("issueOccurrence");
  request.images = r.sequence<DiagImage>("images", read_image);
  return r.finish(std::move(request));
}

Result<std::string_view> diagnostic_image_extension(const DiagImage& image) {
  const auto& data = image.data;
  if (image.type == "image/png" && starts_with(data, 0, "\x89PNG\r\n\x1a\n")) return std::string_view("png");
  if ((image.type == "image/jpeg" || image.type == "image/jpg") && starts_with(data, 0, "\xFF\xD8\xFF")) {
    return std::string_view("jpg");
  }
  if (image.type == "image/gif" && (starts_with(data, 0, "GIF87a") || starts_with(data, 0, "GIF89a"))) {
    return std::string_view("gif");
  }
  if (image.type == "image/webp" && data.size() >= 12 && starts_with(data, 0, "RIFF") && starts_with(data, 8, "WEBP")) {
    return std::string_view("webp");
  }
  return make_error(std::string(kInvalidImageType));
}

Status validate_diagnostics_zip_request(const DiagnosticsZipRequest& request) {
  if (scalar_count(request.description) > kMaxDescriptionChars) return make_error(std::string(kDescriptionTooLong));
  if (std::find(std::begin(kOccurrences), std::end(kOccurrences), request.issue_occurrence) == std::end(kOccurrences)) {
    return make_error(std::string(kInvalidOccurrence));
  }
  if (request.images.size() > kMaxImages) return make_error(std::string(kTooManyImages));
  std::uint64_t total = 0;
  for (const DiagImage& image : request.images) {
    if (image.size != image.data.size() || image.data.size() > kMaxImageBytes) {
      return make_error(std::string(kInvalidImageSize));
    }
    if (auto extension = diagnostic_image_extension(image); !extension) return extension.take_error();
    total += image.data.size();
    if (total > kMaxImagesTotalBytes) return make_error(std::string(kImagesTooLarge));
  }
  return {};
}

Json collect_safe_settings(storage::Storage& storage) {
  Json out = Json::object();
  for (const std::string_view key : kSafeSettingKeys) out[std::string(key)] = storage.get(key);
  return out;
}

std::filesystem::path diagnostics_dir(const std::filesystem::path& data_dir) { return data_dir / "diagnostics"; }

std::string archive_file_name(Clock::time_point when) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, "-%03d", static_cast<int>(millis < 0 ? millis + 1000 : millis));
  return "diagnostics-" + format_local(when, "%Y%m%d-%H%M%S") + suffix + ".zip";
}

Result<std::filesystem::path> create_diagnostics_zip(storage::Storage& storage, const DiagnosticsZipRequest& request,
                                                     const ArchiveFolders& folders, Clock::time_point now) {
  if (auto valid = validate_diagnostics_zip_request(request); !valid) return valid.take_error();

  if (auto folder = fs::ensure_private_dir(folders.diagnostics); !folder) {
    const fs::FileError& error = folder.error();
    return make_error(error.kind == fs::FileError::Kind::SymbolicLink ? std::string(kFolderIsLink) : error.text);
  }
  const auto path = folders.diagnostics / archive_file_name(now);
  auto writer = fs::PrivateFileWriter::create(path);
  if (!writer) {
    const fs::FileError& error = writer.error();
    return make_error(error.kind == fs::FileError::Kind::SymbolicLink ? std::string(kFileIsLink) : error.text);
  }
  if (auto written = write_archive(writer->fd(), storage, request, folders, now); !written) return written.take_error();
  if (auto committed = writer->commit(); !committed) return committed.take_error();
  return path;
}

Status copy_diagnostics_zip(std::string_view source, std::string_view destination,
                            const std::filesystem::path& diagnostics) {
  std::error_code ec;
  const auto canonical_source = std::filesystem::canonical(std::filesystem::path(source), ec);
  if (ec) return make_error("诊断包不存在: " + os_error_text(ec.value()));
  const auto canonical_folder = std::filesystem::canonical(diagnostics, ec);
  if (ec) return make_error("诊断目录不可用: " + os_error_text(ec.value()));
  if (!inside(canonical_source, canonical_folder) || canonical_source == canonical_folder ||
      !has_zip_extension(canonical_source.native())) {
    return make_error("诊断包来源无效");
  }
  if (!has_zip_extension(destination)) return make_error("诊断包必须保存为 ZIP 文件");

  constexpr std::string_view kSaveFailed = "保存诊断包失败: ";
  // The canonical path holds no link; O_NOFOLLOW keeps it so should the
  // archive be swapped for one in the meantime.
  UniqueFd from(::open(canonical_source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!from.valid()) return make_error(std::string(kSaveFailed) + last_os_error());
  auto writer = fs::PrivateFileWriter::create(std::filesystem::path(destination));
  if (!writer) return make_error(std::string(kSaveFailed) + writer.error().text);
  if (auto error = copy_bytes(from.get(), writer->fd())) {
    return make_error(std::string(kSaveFailed) + os_error_text(error.value()));
  }
  if (auto committed = writer->commit(); !committed) {
    return make_error(std::string(kSaveFailed) + committed.error().text);
  }
  return {};
}

}  // namespace murla::commands::diagnostics

namespace murla::commands::diagnostics::ops {

namespace {
std::filesystem::path diagnostics_folder(bridge::CommandCall& call) {
  return diagnostics::diagnostics_dir(call.app().states().get<DataFolder>().path);
}
}  // namespace

bridge::CommandOutcome create_diagnostics_zip(bridge::CommandCall& call) {
  auto request = diagnostics::read_diagnostics_zip_request(call.json("data"));
  if (!request) return request.take_error();
  auto path = diagnostics::create_diagnostics_zip(call.state<storage::Storage>(), *request,
                                                  {diagnostics_folder(call), murla::diagnostics::log_dir()},
                                                  diagnostics::Clock::now());
  if (!path) return path.take_error();
  return Json(utf8_lossy(path->native()));
}

bridge::CommandOutcome copy_diagnostics_zip(bridge::CommandCall& call) {
  return bridge::status_outcome(
      diagnostics::copy_diagnostics_zip(call.text("source"), call.text("destination"), diagnostics_folder(call)));
}

bridge::CommandOutcome collect_settings(bridge::CommandCall& call) {
  return diagnostics::collect_safe_settings(call.state<storage::Storage>());
}

}  // namespace murla::commands::diagnostics::ops
