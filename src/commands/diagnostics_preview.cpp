#include "commands/diagnostics_preview.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <unordered_map>
#include <utility>

#include "base/json_reader.h"
#include "diagnostics/diagnostic_log.h"

namespace murla::commands::diagnostics {
namespace {

constexpr const char* kSecondsFormat = "%Y-%m-%d %H:%M:%S";

std::string format_tm(const std::tm& local, const char* format) {
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

// Local midnight `days_back` days before the local date of `now`. Where that
// midnight does not exist (a daylight-saving change at midnight), the system
// moves it to the first valid local time of that date.
std::string local_midnight(Clock::time_point now, int days_back) {
  const std::time_t t = Clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_mday -= days_back;
  local.tm_isdst = -1;
  const std::time_t midnight = std::mktime(&local);
  if (midnight == static_cast<std::time_t>(-1)) return format_tm(local, kSecondsFormat);
  std::tm normalised{};
  ::localtime_r(&midnight, &normalised);
  return format_tm(normalised, kSecondsFormat);
}

}  // namespace

std::string format_local(Clock::time_point when, const char* format) {
  const std::time_t t = Clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&t, &local);
  return format_tm(local, format);
}

std::string_view issue_window_label(std::string_view occurrence) {
  if (occurrence == "just_now") return "刚刚发生";
  if (occurrence == "within_1h") return "1 小时内";
  if (occurrence == "today") return "今天";
  if (occurrence == "yesterday") return "昨天";
  if (occurrence == "older") return "更早";
  return "不确定";
}

std::optional<std::string> occurrence_cutoff(std::string_view occurrence, Clock::time_point now) {
  using std::chrono::seconds;
  if (occurrence == "just_now") return format_local(now - seconds(600), kSecondsFormat);
  if (occurrence == "within_1h") return format_local(now - seconds(3600), kSecondsFormat);
  if (occurrence == "today") return local_midnight(now, 0);
  if (occurrence == "yesterday") return local_midnight(now, 1);
  return std::nullopt;
}

std::span<const TimelineEntry> entries_in_window(std::span<const TimelineEntry> entries, std::string_view occurrence,
                                                 Clock::time_point now) {
  const auto cutoff = occurrence_cutoff(occurrence, now);
  if (!cutoff) return entries;
  // Byte order, as std::string compares: a text that has the other as its
  // prefix is the greater, so "09:50:00.000" passes a cutoff of "09:50:00".
  const auto first = std::partition_point(entries.begin(), entries.end(),
                                          [&](const TimelineEntry& entry) { return entry.ts < *cutoff; });
  return entries.subspan(static_cast<std::size_t>(first - entries.begin()));
}

std::vector<TimelineEntry> filter_entries_by_occurrence(std::span<const TimelineEntry> entries,
                                                        std::string_view occurrence, Clock::time_point now) {
  const auto kept = entries_in_window(entries, occurrence, now);
  return {kept.begin(), kept.end()};
}

Result<std::string> read_preview_request(const Json& data) {
  static constexpr std::array<std::string_view, 1> kFields = {"issueOccurrence"};
  json_reader::RecordReader r(data, json_reader::object_or_array("PreviewRequest", kFields));
  std::string occurrence = r.text("issueOccurrence");
  return r.finish(std::move(occurrence));
}

Json build_diagnostics_preview(const ParsedLogs& parsed, std::string_view occurrence, Clock::time_point now) {
  const auto kept = entries_in_window(parsed.entries, occurrence, now);

  std::size_t errors = 0;
  std::size_t warnings = 0;
  // Modules in the order they were first met, so that equal counts keep it.
  std::vector<std::pair<std::string_view, std::size_t>> modules;
  std::unordered_map<std::string_view, std::size_t> module_index;
  for (const TimelineEntry& entry : kept) {
    if (entry.level == "error") ++errors;
    if (entry.level == "warning" || entry.level == "warn") ++warnings;
    const auto [it, inserted] = module_index.try_emplace(entry.module, modules.size());
    if (inserted) modules.emplace_back(entry.module, 0);
    ++modules[it->second].second;
  }
  std::stable_sort(modules.begin(), modules.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  const auto timeline = kept.size() > kPreviewTimelineLimit ? kept.last(kPreviewTimelineLimit) : kept;

  Json out = Json::object();
  out["generatedAt"] = format_local(now, kSecondsFormat);
  out["retentionDays"] = kPreviewRetentionDays;
  out["filesScanned"] = parsed.files_found;
  out["totalRawEvents"] = parsed.entries.size();
  out["totalTimelineEntries"] = timeline.size();
  out["issueWindowLabel"] = issue_window_label(occurrence);
  if (!kept.empty()) {
    out["rangeStart"] = kept.front().ts;
    out["rangeEnd"] = kept.back().ts;
  }
  out["systemInfo"] = Json{{"platform", kPlatform}, {"appVersion", kAppVersion}, {"webviewVersion", "WKWebView"}};

  Json summary = Json::object();
  summary["errors"] = errors;
  summary["warnings"] = warnings;
  Json module_counts = Json::array();
  for (const auto& [module, count] : modules) module_counts.push_back(Json{{"module", module}, {"count", count}});
  summary["modules"] = std::move(module_counts);
  const auto last_error =
      std::find_if(kept.rbegin(), kept.rend(), [](const TimelineEntry& entry) { return entry.level == "error"; });
  if (last_error != kept.rend()) summary["lastError"] = to_json(*last_error);
  out["summary"] = std::move(summary);

  Json entries = Json::array();
  for (const TimelineEntry& entry : timeline) entries.push_back(to_json(entry));
  out["timeline"] = std::move(entries);
  return out;
}

Result<Json> get_diagnostics_preview(const Json& data, const std::filesystem::path& log_dir, Clock::time_point now) {
  auto occurrence = read_preview_request(data);
  if (!occurrence) return occurrence.take_error();
  return build_diagnostics_preview(read_and_parse_logs(log_dir), *occurrence, now);
}

}  // namespace murla::commands::diagnostics

namespace murla::commands::diagnostics::ops {

bridge::CommandOutcome get_diagnostics_preview(bridge::CommandCall& call) {
  auto preview =
      diagnostics::get_diagnostics_preview(call.json("data"), murla::diagnostics::log_dir(), diagnostics::Clock::now());
  if (!preview) return preview.take_error();
  return std::move(preview).value();
}

}  // namespace murla::commands::diagnostics::ops
