/*
 * Appends timestamped lines to a private log file that is rotated by size. Each write first
 * compares the file now at the path with the device and inode remembered from the last open, then
 * rotates or reopens as needed before the bytes go out. The descriptor and that remembered
 * identity change together under the mutex. When no file can be opened, the line is dropped.
 */
#include "diagnostics/diagnostic_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/data_dir.h"
#include "base/json.h"
#include "base/os_error.h"
#include "base/text.h"

namespace murla::diagnostics {
namespace {

void report(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
}

// A short write goes on with the rest: if 60 of 100 bytes are taken, the next round offers the
// last 40. On false, part of the bytes may already be in the file.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::filesystem::path log_dir() { return application_data_dir() / "logs"; }

std::string format_local_time(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  // floor, not a truncating cast, keeps the milliseconds within 0 to 999 before the epoch too:
  // -1.25 s gives second -2 and 750 ms.
  const auto secs = floor<seconds>(since_epoch);
  const auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  ::localtime_r(&t, &local);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  char with_millis[80];
  std::snprintf(with_millis, sizeof with_millis, "%.*s.%03d", static_cast<int>(n), buffer, static_cast<int>(millis));
  return with_millis;
}

// file_ is built from the member dir_, as the parameter is already moved from; this relies on dir_
// being declared first.
DiagnosticLog::DiagnosticLog(std::filesystem::path dir) : dir_(std::move(dir)), file_(dir_ / kLogFileName) {}

UniqueFd DiagnosticLog::open_file() const {
  struct stat st {};
  // Checked before anything else because chmod follows links and would change the mode of the
  // link's target.
  if (::lstat(dir_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    report("[log] refusing symbolic-link log directory " + murla::quoted(dir_.string()));
    return {};
  }
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) {
    report("[log] failed to create log directory " + murla::quoted(dir_.string()) + ": " + os_error_text(ec.value()));
    return {};
  }
  if (::chmod(dir_.c_str(), 0700) != 0) {
    report("[log] failed to restrict log directory " + murla::quoted(dir_.string()) + ": " + last_os_error());
    return {};
  }
  if (::lstat(file_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    report("[log] refusing symbolic-link log file " + murla::quoted(file_.string()));
    return {};
  }
  // O_NOFOLLOW also refuses a link that appears between the check and the open.
  UniqueFd fd(::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return {};
  // The mode given to open counts only for a new file; this narrows one that already existed.
  if (::fchmod(fd.get(), 0600) != 0) return {};
  return fd;
}

// Oldest first, since rename replaces its target: 2 overwrites 3, 1 becomes 2, and the current
// file becomes 1. The reverse order would overwrite generations before they had moved on.
void DiagnosticLog::rotate() const {
  // A missing generation makes its rename fail; that is expected and ignored.
  const auto generation = [this](int n) { return dir_ / ("murla." + std::to_string(n) + ".log"); };
  ::rename(generation(2).c_str(), generation(3).c_str());
  ::rename(generation(1).c_str(), generation(2).c_str());
  ::rename(file_.c_str(), generation(1).c_str());
}

void DiagnosticLog::write_line(std::string_view text) {
  // The whole line is built first, so that it reaches the file in one write
  // and never interleaves with another writer's bytes.
  std::string line = "[" + format_local_time(std::chrono::system_clock::now()) + "] ";
  line += valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  line += '\n';

  std::lock_guard lock(mutex_);
  struct stat st {};
  const bool exists = ::lstat(file_.c_str(), &st) == 0;
  // The size is tested before the line is added, so a file one byte under the limit still takes a
  // whole line and ends above it.
  if (exists && static_cast<std::uint64_t>(st.st_size) >= kRotateAtBytes) {
    rotate();
    // The open descriptor follows the renamed file; kept, it would send new lines into the first
    // generation.
    fd_.reset();
  } else if (fd_.valid() && (!exists || st.st_dev != device_ || st.st_ino != inode_)) {
    // Removed or replaced while open: the handle writes into a file nobody
    // reads any more.
    fd_.reset();
  }
  if (!fd_.valid()) {
    fd_ = open_file();
    if (!fd_.valid()) return;
    struct stat opened {};
    // Asked of the descriptor, not the path, so the identity is that of the file really opened.
    if (::fstat(fd_.get(), &opened) != 0) {
      fd_.reset();
      return;
    }
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
  }
  (void)write_all(fd_.get(), line);
}

void write_log_line(std::string_view text) {
  static DiagnosticLog log(log_dir());
  log.write_line(text);
}

}  // namespace murla::diagnostics
