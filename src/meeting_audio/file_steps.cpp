#include "meeting_audio/file_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/os_error.h"

namespace murla::meeting_audio::files {

Error error(std::string_view text) { return make_error(std::string(text)); }
Error system_error(int error_number) { return make_error(os_error_text(error_number)); }

bool exists_no_follow(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

Status full_flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL) return {};
    return system_error(errno);
  }
  return {};
}

Status write_all_at(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (n == 0) return system_error(EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

std::optional<std::filesystem::path> canonical(const std::filesystem::path& path, int& error_number) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    error_number = errno;
    return std::nullopt;
  }
  return std::filesystem::path(resolved.get());
}

}  // namespace murla::meeting_audio::files
