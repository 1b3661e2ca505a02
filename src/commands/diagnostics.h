#pragma once
// Diagnostics commands over the diagnostic log: reading one log file for the
// user, opening the log folder, and the parser that turns the four log files
// into timeline entries for the diagnostics preview and archive.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/command.h"
#include "platform/program_launcher.h"

namespace murla::commands::diagnostics {

// What `read_log_file` shows of a large file: its last 200 KiB.
inline constexpr std::uint64_t kLogTailBytes = 204'800;
inline constexpr std::string_view kTailMarker = "... (showing last ~200KB) ...\n";

// One parsed log line.
struct TimelineEntry {
  std::string ts;      // between the line's first "[" and "]", unchanged
  std::string level;   // the second bracketed word, trimmed, lower-cased
  std::string module;  // the third bracketed word, trimmed, or "unknown"
  std::string title;   // the rest, trimmed
  std::optional<std::string> detail;
  std::optional<std::string> trace_id;
};

// {"ts", "level", "module", "title", "detail"?, "traceId"?}: the two optional
// keys only when present.
Json to_json(const TimelineEntry& entry);

// One line, or nullopt when it is not "[ts] [level] ..." (see the .cpp).
std::optional<TimelineEntry> parse_log_line(std::string_view line);

struct ParsedLogs {
  std::vector<TimelineEntry> entries;  // by `ts`, byte order, stable
  std::size_t files_found = 0;
};

// The four log file names, newest first.
inline constexpr std::string_view kLogFileNames[] = {"murla.log", "murla.1.log", "murla.2.log", "murla.3.log"};

// One log file as read: whether it exists, and its bytes when it could be
// read whole.
struct LogFile {
  std::string_view name;
  bool found = false;
  std::optional<std::string> content;
};
// The four files of `dir`, in the order of kLogFileNames. Never fails.
std::vector<LogFile> read_log_files(const std::filesystem::path& dir);
// The entries of files already read: what read_and_parse_logs answers.
ParsedLogs parse_log_files(const std::vector<LogFile>& files);

// Reads "murla.log", "murla.1.log" to "murla.3.log" of `dir`. A file that
// exists counts as found even when it cannot be read or is not valid UTF-8
// (it then gives no entries). Never fails.
ParsedLogs read_and_parse_logs(const std::filesystem::path& dir);
ParsedLogs read_and_parse_logs();

// `read_log_file`: "1", "2" or "3" select "murla.N.log", anything else
// "murla.log". nullopt when the file does not exist; up to 204,800 bytes whole,
// larger files as the tail marker and the last 204,800 bytes from their first
// whole line. Invalid UTF-8 is replaced by U+FFFD. Other file errors are the
// operating system's text.
Result<std::optional<std::string>> read_log_file(const std::filesystem::path& dir, std::string_view log_type);

// `open_log_folder`: creates the folder when missing and starts "xdg-open"
// with it, found through the search path, without waiting. Fails with
// "打开文件夹失败: {error}" when the program is missing or cannot be started.
Status open_log_folder(const std::filesystem::path& dir, platform::ProgramLauncher& launcher);

}  // namespace murla::commands::diagnostics

// The operations of this group's commands, as the command table lists them:
// both work on the data folder's log folder.
namespace murla::commands::diagnostics::ops {

bridge::CommandOutcome read_log_file(bridge::CommandCall& call);
bridge::CommandOutcome open_log_folder(bridge::CommandCall& call);

}  // namespace murla::commands::diagnostics::ops
