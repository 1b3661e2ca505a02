#pragma once
// The diagnostics preview: what the local log says about the time when the
// user's problem happened. The log files are parsed, the entries of the chosen
// occurrence window kept, and counts, the modules involved, the last error,
// the covered range and the newest timeline entries returned. The occurrence
// filter is shared with the diagnostics archive.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/version.h"
#include "bridge/command.h"
#include "commands/diagnostics.h"

namespace murla::commands::diagnostics {

using Clock = std::chrono::system_clock;

inline constexpr std::size_t kPreviewTimelineLimit = 200;
inline constexpr std::uint32_t kPreviewRetentionDays = 7;
inline constexpr std::string_view kAppVersion = kVersion;
inline constexpr std::string_view kPlatform = "macos";

// A moment in local time with a strftime format ("%Y-%m-%d %H:%M:%S").
std::string format_local(Clock::time_point when, const char* format);

// The label of an occurrence: "刚刚发生", "1 小时内", "今天", "昨天", "更早",
// and "不确定" for any other text.
std::string_view issue_window_label(std::string_view occurrence);

// The lower bound of an occurrence window as local time text
// ("%Y-%m-%d %H:%M:%S"): `now` minus 600 s for "just_now", minus 3,600 s for
// "within_1h", local midnight of today or of the day before for "today" and
// "yesterday"; nullopt (no bound) for anything else.
std::optional<std::string> occurrence_cutoff(std::string_view occurrence, Clock::time_point now);

// The entries that pass the window: those whose `ts` is at least the cutoff
// in byte order. `entries` are in ascending `ts` order, so the entries that
// pass are always a tail of the list; this answers that tail.
std::span<const TimelineEntry> entries_in_window(std::span<const TimelineEntry> entries, std::string_view occurrence,
                                                 Clock::time_point now);

// The same as copies, in the input's order.
std::vector<TimelineEntry> filter_entries_by_occurrence(std::span<const TimelineEntry> entries,
                                                        std::string_view occurrence, Clock::time_point now);

// `issueOccurrence` of the command's `data` (an object with the key, other
// keys ignored, or an array holding the one field); the JSON reader's text
// when it cannot be read.
Result<std::string> read_preview_request(const Json& data);

// The `DiagnosticsPreview` object of parsed logs.
Json build_diagnostics_preview(const ParsedLogs& parsed, std::string_view occurrence, Clock::time_point now);

// `get_diagnostics_preview` over the log files of `log_dir`.
Result<Json> get_diagnostics_preview(const Json& data, const std::filesystem::path& log_dir, Clock::time_point now);

}  // namespace murla::commands::diagnostics

namespace murla::commands::diagnostics::ops {

bridge::CommandOutcome get_diagnostics_preview(bridge::CommandCall& call);

}  // namespace murla::commands::diagnostics::ops
