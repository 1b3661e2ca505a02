#pragma once
// Exports: the files with which the user takes data out of the application.
// A text export (JSON, CSV, plain text or Markdown) and two zip archives of
// composed text files, the full one also holding the saved recordings under
// "audio/". Each asks for the destination in the save dialog and answers the
// saved path, or nothing when the user cancels. Every proposed and chosen
// name and every archive entry passes one strict name rule, and every export
// file is private to the user.
//
// The namespace is `export_` because `export` is a keyword of the language.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/json.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "bridge/command.h"
#include "commands/export_payload.h"

namespace murla::platform {
class App;
}

namespace murla::commands::export_ {

inline constexpr std::size_t kMaxNameBytes = 180;
inline constexpr std::size_t kMaxFiles = 32;
inline constexpr std::uint64_t kMaxContentBytes = 134'217'728;  // 128 MiB
inline constexpr std::uint64_t kMaxAudioBytes = 536'870'912;    // 512 MiB

using Extensions = std::span<const std::string_view>;
inline constexpr std::array<std::string_view, 4> kTextExtensions{"json", "csv", "txt", "md"};
inline constexpr std::array<std::string_view, 1> kArchiveExtensions{"zip"};
inline constexpr std::array<std::string_view, 1> kRecordingExtensions{"wav"};

inline constexpr std::string_view kProgressEvent = "export-progress";
inline constexpr std::string_view kDialogTitle = "导出 Murla 数据";
inline constexpr std::string_view kDialogFilterName = "Murla 导出";

// The payload of "export-progress": sent once before each archive entry.
struct ExportProgress {
  std::uint64_t current = 0;  // 1-based number of the entry about to be written
  std::uint64_t total = 0;    // payload files plus recordings
  std::string filename;       // the file's name; a recording's without "audio/"
};
// {"current", "total", "filename"}, in this order.
Json to_json(const ExportProgress& progress);

// The name rule. `name` passes when it is 1 to 180 bytes of ASCII letters,
// digits, ".", "_" and "-", does not begin with ".", and its extension (after
// the last dot, compared in lower case) is one of `allowed`. A passing name
// is answered unchanged; otherwise "导出文件名无效".
Result<std::string> safe_export_name(std::string_view name, Extensions allowed);
// The rule with "json", "csv", "txt" and "md", for the names of the composed
// files inside an archive; fails with "导出压缩包包含无效文件名".
Result<std::string> safe_archive_entry(std::string_view name);
// 1 to 32 files, each name an allowed entry, at most 128 MiB of content in all.
Status validate_export_files(std::span<const ExportFile> files);

// Asks for the destination: checks the proposed name, shows the save dialog
// (blocking the calling thread until the user answers) and checks the answer.
// nullopt: the user cancelled.
Result<std::optional<std::filesystem::path>> selected_export_path(platform::App& app, std::string_view proposed,
                                                                  Extensions allowed);

// An export file being written: a private temporary file beside the chosen
// path, renamed over it by commit() once complete. Until then an existing
// file at the path stays as it was, and destroying the writer removes the
// temporary file, so no partial export stays behind whatever ends it early.
using PrivateExport = fs::PrivateFileWriter;

// Begins the export file for `path` (mode 0600; an existing regular file is
// replaced on commit). A symbolic link at the path is refused
// ("导出目标不能是符号链接"); other failures give the operating system's text.
Result<PrivateExport> create_private_export(const std::filesystem::path& path);

// A saved recording that the full export takes along.
struct Recording {
  std::string name;  // its file name in the recordings folder
  std::uint64_t size = 0;
};
// The recordings folder as scanned for the full export: the folder stays
// open so that the files are read from the folder that was scanned.
struct RecordingScan {
  UniqueFd folder;
  std::vector<Recording> recordings;  // in the order the folder lists them
};
// The regular files (links and folders are skipped) whose names pass the name
// rule with "wav". A missing or unlistable folder, or a link in the folder's
// place, has no recordings. Fails with "导出音频内容超过大小上限" when their
// sizes add up to more than 512 MiB or a size cannot be read.
Result<RecordingScan> collect_recordings(const std::filesystem::path& folder);

// The commands. Each answers the saved file's path (resolved, as text), or
// nullopt when the user cancelled the dialog.
Result<std::optional<std::string>> save_text_export(platform::App& app, const TextExportPayload& payload);
// `recordings_folder` is the folder of saved recordings (audio::audio_dir).
Result<std::optional<std::string>> save_full_export(platform::App& app, const FullExportPayload& payload,
                                                    const std::filesystem::path& recordings_folder);
Result<std::optional<std::string>> save_export_bundle(platform::App& app, const ExportBundlePayload& payload);

}  // namespace murla::commands::export_

// The operations of this group's commands, as the command table lists them.
// The payload record is read here, so that a payload the reader refuses is
// answered with the bridge's argument error for `payload`.
namespace murla::commands::export_::ops {

bridge::CommandOutcome save_text_export(bridge::CommandCall& call);
bridge::CommandOutcome save_full_export(bridge::CommandCall& call);
bridge::CommandOutcome save_export_bundle(bridge::CommandCall& call);

}  // namespace murla::commands::export_::ops
