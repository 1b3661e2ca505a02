#pragma once
// The process logger: every record of every module goes to standard error,
// one record per line:
//   [2026-01-31T08:15:02.123Z INFO  murla::single_instance] message
// Continuation lines of a multi-line message are indented by four blanks.
// The level filter comes from MURLA_LOG ("info" when unset): a comma-separated
// list of directives, each a level ("debug") or a target with a level
// ("murla::storage=trace"); the longest matching target wins. MURLA_LOG_STYLE
// picks colours: "auto" (default, when standard error is a terminal),
// "always" or "never".

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace murla::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

// Reads the two environment variables. Safe to call more than once; before it
// runs the logger is at "info" without colour.
void init_from_environment();
// Installs an explicit filter (tests).
void init(std::string_view filter, bool colour);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// Tests may capture the formatted lines instead of standard error.
void set_sink_for_tests(std::function<void(std::string_view line)> sink);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Error, target)) write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Warn, target)) write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Info, target)) write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Debug, target)) write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace murla::log
