#include "commands/diagnostics.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/fs.h"
#include "base/os_error.h"
#include "base/text.h"
#include "diagnostics/diagnostic_log.h"

namespace murla::commands::diagnostics {
namespace {

// The bracketed word at the start of `text` ("[" already checked by the
// caller): its inside and the rest after "]", or nullopt without a "]".
struct Bracketed {
  std::string_view inside;
  std::string_view rest;
};
std::optional<Bracketed> take_bracketed(std::string_view text) {
  const auto close = text.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Bracketed{text.substr(1, close - 1), text.substr(close + 1)};
}

}  // namespace

Json to_json(const TimelineEntry& entry) {
  Json out = Json::object();
  out["ts"] = entry.ts;
  out["level"] = entry.level;
  out["module"] = entry.module;
  out["title"] = entry.title;
  if (entry.detail) out["detail"] = *entry.detail;
  if (entry.trace_id) out["traceId"] = *entry.trace_id;
  return out;
}

// "[ts] [level] [module] title" with any white space around the parts; the
// module is optional ("unknown" without it). Lines that do not begin (after
// white space) with two bracketed words are not entries.
std::optional<TimelineEntry> parse_log_line(std::string_view line) {
  const std::string_view t = trim_unicode(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  const auto ts = take_bracketed(t);
  if (!ts) return std::nullopt;
  const std::string_view r = trim_unicode_start(ts->rest);
  if (r.empty() || r.front() != '[') return std::nullopt;
  const auto level = take_bracketed(r);
  if (!level) return std::nullopt;
  const std::string_view r2 = trim_unicode_start(level->rest);
  TimelineEntry entry;
  entry.ts = std::string(ts->inside);
  entry.level = ascii_lower(trim_unicode(level->inside));
  if (!r2.empty() && r2.front() == '[') {
    const auto module = take_bracketed(r2);
    if (!module) return std::nullopt;
    entry.module = std::string(trim_unicode(module->inside));
    entry.title = std::string(trim_unicode(module->rest));
  } else {
    entry.module = "unknown";
    entry.title = std::string(r2);
  }
  return entry;
}

std::vector<LogFile> read_log_files(const std::filesystem::path& dir) {
  std::vector<LogFile> files;
  for (const std::string_view name : kLogFileNames) {
    LogFile file{name};
    // Only this user's own regular files, never through a link: a link
    // planted in the log folder must not carry another file into a preview
    // or an archive.
    if (auto fd = fs::open_own_regular_file(dir, name)) {
      file.found = true;
      if (auto content = fs::read_to_end(fd->get())) file.content = std::move(content.value());
    }
    files.push_back(std::move(file));
  }
  return files;
}

ParsedLogs parse_log_files(const std::vector<LogFile>& files) {
  ParsedLogs parsed;
  std::size_t lines = 0;
  for (const LogFile& file : files) {
    if (file.content)
      lines += static_cast<std::size_t>(std::count(file.content->begin(), file.content->end(), '\n')) + 1;
  }
  std::vector<TimelineEntry> read;
  read.reserve(lines);
  for (const LogFile& file : files) {
    if (!file.found) continue;
    ++parsed.files_found;
    if (!file.content || !valid_utf8(*file.content)) continue;
    std::string_view rest = *file.content;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (auto entry = parse_log_line(line)) read.push_back(std::move(*entry));
    }
  }
  // Sorted by position rather than by moving whole entries around; each
  // entry is then moved once, into its place.
  std::vector<std::uint32_t> order(read.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return read[a].ts < read[b].ts; });
  parsed.entries.reserve(read.size());
  for (const std::uint32_t i : order) parsed.entries.push_back(std::move(read[i]));
  return parsed;
}

ParsedLogs read_and_parse_logs(const std::filesystem::path& dir) { return parse_log_files(read_log_files(dir)); }

ParsedLogs read_and_parse_logs() { return read_and_parse_logs(murla::diagnostics::log_dir()); }

Result<std::optional<std::string>> read_log_file(const std::filesystem::path& dir, std::string_view log_type) {
  std::string_view name = kLogFileNames[0];
  if (log_type == "1") name = kLogFileNames[1];
  if (log_type == "2") name = kLogFileNames[2];
  if (log_type == "3") name = kLogFileNames[3];
  // No such file (or one that is not this user's own regular file) is no
  // error, just nothing to show.
  auto fd = fs::open_own_regular_file(dir, name);
  if (!fd) return std::optional<std::string>{};
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return make_error(last_os_error());
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t from = size <= kLogTailBytes ? 0 : size - kLogTailBytes;
  auto bytes = fs::read_to_end(fd->get(), from);
  if (!bytes) return make_error(bytes.error().text);
  std::string text = utf8_lossy(bytes.value());
  if (from == 0) return std::optional<std::string>(std::move(text));
  if (const auto newline = text.find('\n'); newline != std::string::npos) text.erase(0, newline + 1);
  return std::optional<std::string>(std::string(kTailMarker) + text);
}

Status open_log_folder(const std::filesystem::path& dir, platform::ProgramLauncher& launcher) {
  constexpr std::string_view kFailed = "打开文件夹失败: ";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto program = launcher.find("xdg-open");
  if (!program) return make_error(std::string(kFailed) + os_error_text(ENOENT));
  if (auto started = launcher.start(*program, {utf8_lossy(dir.string())}); !started) {
    return make_error(std::string(kFailed) + started.error().text);
  }
  return {};
}

}  // namespace murla::commands::diagnostics

namespace murla::commands::diagnostics::ops {

bridge::CommandOutcome read_log_file(bridge::CommandCall& call) {
  return bridge::optional_text_outcome(diagnostics::read_log_file(murla::diagnostics::log_dir(), call.text("logType")));
}

bridge::CommandOutcome open_log_folder(bridge::CommandCall&) {
  return bridge::status_outcome(
      diagnostics::open_log_folder(murla::diagnostics::log_dir(), platform::system_program_launcher()));
}

}  // namespace murla::commands::diagnostics::ops
