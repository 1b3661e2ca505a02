#pragma once
// The local diagnostics archive: a zip file the user hands to support staff
// by a channel of their choosing (nothing is uploaded). It holds a manifest,
// a short fixed list of settings that are safe to share, the raw log files,
// the screenshots the user picked and the timeline of the chosen occurrence
// window. Archives are written into the data folder's private "diagnostics"
// folder; copying one out takes only archives from that folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/command.h"
#include "commands/diagnostics_preview.h"

namespace murla::storage {
class Storage;
}

namespace murla::commands::diagnostics {

inline constexpr std::size_t kMaxDescriptionChars = 8'000;
inline constexpr std::size_t kMaxImages = 5;
inline constexpr std::uint64_t kMaxImageBytes = 5'242'880;
inline constexpr std::uint64_t kMaxImagesTotalBytes = 20'971'520;
inline constexpr std::size_t kArchiveTimelineLimit = 500;

// The settings an archive carries, in byte order of their keys.
inline constexpr std::string_view kSafeSettingKeys[] = {
    "aiEnabled",       "audioRetentionDays",       "autoLaunch", "logRetentionDays", "server.language", "theme",
    "voiceTriggerKey", "voiceTriggerSetupVersion",
};

// One screenshot as the page sends it: the bytes as a JSON array of 0 to 255.
struct DiagImage {
  std::string name;  // the picked file's name; never used in the archive
  std::string type;  // MIME type
  std::uint64_t size = 0;
  std::vector<std::uint8_t> data;
};

struct DiagnosticsZipRequest {
  std::string description;
  std::string issue_occurrence;  // `issueOccurrence`
  std::vector<DiagImage> images;
};

// Reads `data`: an object with every field under its name (other keys
// ignored) or an array of the fields in order, for the request and for each
// image. The JSON reader's text when it cannot be read.
Result<DiagnosticsZipRequest> read_diagnostics_zip_request(const Json& data);

// The extension of a screenshot whose declared type and leading bytes agree
// ("png", "jpg", "gif", "webp"); otherwise "诊断截图类型或文件签名无效".
Result<std::string_view> diagnostic_image_extension(const DiagImage& image);

// The request's limits, checked in order, the first failure answered:
// description length, occurrence, image count, then each image's size, type
// and the running total.
Status validate_diagnostics_zip_request(const DiagnosticsZipRequest& request);

// {key: value} of kSafeSettingKeys, each as the store reads it without a
// fallback (the stored value, its seeded default, or null).
Json collect_safe_settings(storage::Storage& storage);

// The data folder's "diagnostics".
std::filesystem::path diagnostics_dir(const std::filesystem::path& data_dir);

// "diagnostics-YYYYmmdd-HHMMSS-mmm.zip" of a moment, in local time.
std::string archive_file_name(Clock::time_point when);

struct ArchiveFolders {
  std::filesystem::path diagnostics;  // where the archive goes
  std::filesystem::path logs;         // where the log files are read
};

// `create_diagnostics_zip`: validates the request before anything touches the
// disk, makes the diagnostics folder private (a symbolic link there:
// "诊断目录不能是符号链接"), and writes the archive (mode 0600) under a
// temporary name that is renamed into place once complete, so a failed
// archive leaves no file behind. Answers the archive's path.
Result<std::filesystem::path> create_diagnostics_zip(storage::Storage& storage, const DiagnosticsZipRequest& request,
                                                     const ArchiveFolders& folders, Clock::time_point now);

// `copy_diagnostics_zip`: copies an archive of `diagnostics` (its canonical
// path inside the folder's canonical path, extension exactly "zip") to
// `destination` (extension exactly "zip"), replacing what stands there.
Status copy_diagnostics_zip(std::string_view source, std::string_view destination,
                            const std::filesystem::path& diagnostics);

}  // namespace murla::commands::diagnostics

namespace murla::commands::diagnostics::ops {

bridge::CommandOutcome create_diagnostics_zip(bridge::CommandCall& call);
bridge::CommandOutcome copy_diagnostics_zip(bridge::CommandCall& call);
bridge::CommandOutcome collect_settings(bridge::CommandCall& call);

}  // namespace murla::commands::diagnostics::ops
