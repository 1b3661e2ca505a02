/*
 * Decides whether a log record passes a filter, formats it as a timestamped line and hands it to
 * standard error or to a test sink. A filter string is split into directives held in one
 * process-wide state. enabled() reads them, while write() formats whatever it is given without
 * consulting them, so callers ask enabled() first. Settings and output have separate locks, so a
 * slow write does not hold up filter checks in other threads.
 */
#include "base/logging.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "base/text.h"

namespace murla::log {
namespace {

// One rule of the filter. Levels grow with verbosity, so a record passes when its level is at or
// below this one; 0 passes nothing because Error is 1.
struct Directive {
  std::string target;  // empty: every target
  int level;           // 0 = off
};

// mutex guards directives and colour; write_mutex guards sink and the output itself. No function
// here holds both at once, so they have no locking order.
struct State {
  std::shared_mutex mutex;
  std::vector<Directive> directives{{"", static_cast<int>(Level::Info)}};
  bool colour = false;
  std::function<void(std::string_view)> sink;
  std::mutex write_mutex;
};

// Built on first use, which C++ makes thread-safe, so logging also works from another static
// object's initialiser.
State& state() {
  static State s;
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<int> parse_level(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower == "off") return 0;
  if (lower == "error") return static_cast<int>(Level::Error);
  if (lower == "warn") return static_cast<int>(Level::Warn);
  if (lower == "info") return static_cast<int>(Level::Info);
  if (lower == "debug") return static_cast<int>(Level::Debug);
  if (lower == "trace") return static_cast<int>(Level::Trace);
  return std::nullopt;
}

// A part with "=" and an unknown level is dropped, while an unknown word without "=" is taken as a
// target. For example "warn, murla::net=debug,x=loud" gives warn for every target and debug for
// murla::net, and x is dropped.
std::vector<Directive> parse_filter(std::string_view filter) {
  std::vector<Directive> out;
  while (!filter.empty()) {
    const auto comma = filter.find(',');
    const std::string_view part = trim(filter.substr(0, comma));
    filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
    if (part.empty()) continue;
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(part)) {
        out.push_back({"", *level});
      } else {
        out.push_back({std::string(part), static_cast<int>(Level::Trace)});  // a bare target: everything
      }
    } else if (auto level = parse_level(trim(part.substr(eq + 1)))) {
      out.push_back({std::string(trim(part.substr(0, eq))), *level});
    }
  }
  // A filter with no usable directive falls back to info, so the result is never empty.
  if (out.empty()) out.push_back({"", static_cast<int>(Level::Info)});
  return out;
}

// A prefix counts only when it ends at a "::" boundary: "murla::net" covers "murla::net::http" but
// not "murla::network".
bool target_matches(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN ";
    case Level::Info: return "INFO ";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?????";
}

const char* level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[36m";
  }
  return "";
}

std::string utc_timestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // gmtime_r fills the local tm, whereas gmtime would share one static buffer between threads.
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
}

}  // namespace

void init(std::string_view filter, bool colour) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  s.directives = parse_filter(filter);
  s.colour = colour;
}

void init_from_environment() {
  const char* filter = std::getenv("MURLA_LOG");
  const char* style = std::getenv("MURLA_LOG_STYLE");
  const std::string_view style_text = style ? style : "auto";
  bool colour = false;
  if (style_text == "always") {
    colour = true;
  } else if (style_text != "never") {
    // An unset variable and an unrecognised value both end up here and behave as "auto".
    colour = ::isatty(STDERR_FILENO) == 1;
  }
  init(filter ? filter : "info", colour);
}

bool enabled(Level level, std::string_view target) {
  auto& s = state();
  std::shared_lock lock(s.mutex);
  std::size_t best_length = 0;
  int best_level = 0;
  bool found = false;
  for (const auto& d : s.directives) {
    // A longer target overrides a shorter one in both directions: "debug,murla::net=off" silences
    // murla::net alone. Between equal lengths >= lets the later directive win, so "info,debug"
    // ends at debug.
    if (target_matches(d.target, target) && (!found || d.target.size() >= best_length)) {
      best_length = d.target.size();
      best_level = d.level;
      found = true;
    }
  }
  return found && static_cast<int>(level) <= best_level;
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& s = state();
  bool colour;
  {
    // The flag is copied under the lock so that the formatting below runs without it.
    std::shared_lock lock(s.mutex);
    colour = s.colour;
  }
  std::string line = "[" + utc_timestamp() + " ";
  if (colour) line += level_colour(level);
  line += level_name(level);
  if (colour) line += "\x1b[0m";
  line += " ";
  line += target;
  line += "] ";
  for (char c : message) {
    line.push_back(c);
    if (c == '\n') line += "    ";
  }
  // Held until the record is out, so lines from different threads do not interleave. The mutex is
  // not recursive: a sink that logs or replaces itself would deadlock.
  std::lock_guard write_lock(s.write_mutex);
  // The sink gets the line without the final newline, which is added only for standard error.
  if (s.sink) {
    s.sink(line);
    return;
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void set_sink_for_tests(std::function<void(std::string_view)> sink) {
  auto& s = state();
  std::lock_guard write_lock(s.write_mutex);
  s.sink = std::move(sink);
}

}  // namespace murla::log
