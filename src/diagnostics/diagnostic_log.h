#pragma once
// The diagnostic log: one plain-text file for support, "murla.log" in the
// data folder's "logs", rotated by size into "murla.1.log" to "murla.3.log".
// Native steps that matter for support append one tagged line each
// ("[paste-diag] ...", "[voice-trigger-diag] ...") through write_log_line.
// Lines look like
//   [2026-01-31 09:15:02.123] [voice-trigger-diag] test delivered count=1 emit_ok=true
// with the local time in the first brackets.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace murla::diagnostics {

inline constexpr const char* kLogFileName = "murla.log";
// "murla.log" at this size or more is rotated before the next line.
inline constexpr std::uint64_t kRotateAtBytes = 5'242'880;

// The data folder's "logs" (the data folder may be relative, "./com.murla.desktop/logs").
std::filesystem::path log_dir();

// "%Y-%m-%d %H:%M:%S" and a dot with three digits of milliseconds, local time.
std::string format_local_time(std::chrono::system_clock::time_point when);

// One log in one folder. Every write takes the log's lock for the whole of
// the write (rotation and reopening included) and nothing else while it is held.
class DiagnosticLog {
 public:
  explicit DiagnosticLog(std::filesystem::path dir);
  DiagnosticLog(const DiagnosticLog&) = delete;
  DiagnosticLog& operator=(const DiagnosticLog&) = delete;

  // Appends "[local time] " + text + "\n" with one write, invalid UTF-8
  // replaced by U+FFFD. Never fails toward the caller: a line that cannot be
  // written is dropped and the next write tries again. A file that was
  // removed or replaced since it was opened is reopened (created afresh).
  void write_line(std::string_view text);

  const std::filesystem::path& dir() const { return dir_; }

 private:
  // Makes the folder private and opens "murla.log" for appending (0600);
  // refuses symbolic links. Reasons go to standard error.
  UniqueFd open_file() const;
  void rotate() const;

  std::filesystem::path dir_;
  std::filesystem::path file_;
  std::mutex mutex_;
  UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// The process-wide log in log_dir(): the one entry through which native code
// appends a tagged line. Any thread may call it; it never fails.
void write_log_line(std::string_view text);

}  // namespace murla::diagnostics
