#pragma once
// Runtime information for the voice runtime and two file helpers of the
// history and settings pages: showing a saved file in its folder and saving
// a WAV recording into the user's download folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "bridge/command.h"

namespace murla::platform {
class ProgramLauncher;
}

namespace murla::commands::system {

inline constexpr std::string_view kClientVersion = "0.0.77";

// {"clientVersion", "platform", "systemLocale"}; the locale is LANG up to
// its first "." ("unknown" when LANG is unset or not valid UTF-8).
Json client_runtime_info(const char* lang);
Json get_client_runtime_info();

// Asks the file manager to show a file selected in its folder.
using ShowInFileManager = std::function<Status(const std::filesystem::path& file)>;

// The file manager shows the file selected in its folder; without one on the
// session bus the file's folder is opened with xdg-open. Only the absolute
// path of an existing file is taken; nothing but its folder is ever opened.
Status reveal_file_in_folder(std::string_view file_path, platform::ProgramLauncher& launcher,
                             const ShowInFileManager& show);

// The user's download folder: XDG_DOWNLOAD_DIR of the user-dirs file in the
// configuration folder, else "Downloads" in the home folder; nullopt
// without a home folder.
std::optional<std::filesystem::path> download_dir();

// Checks the name and the WAV bytes and writes them into `folder`;
// answers the written path.
Result<std::string> save_audio_to(const std::optional<std::filesystem::path>& folder, std::string_view base64_data,
                                  std::string_view filename);

}  // namespace murla::commands::system

namespace murla::commands::system::ops {

bridge::CommandOutcome get_client_runtime_info(bridge::CommandCall& call);
bridge::CommandOutcome reveal_file_in_folder(bridge::CommandCall& call);
bridge::CommandOutcome save_audio_to_downloads(bridge::CommandCall& call);

}  // namespace murla::commands::system::ops
