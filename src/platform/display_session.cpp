/*
 * Tells from the environment whether the session is Wayland, and finds a user's X display by
 * scanning a folder for sockets named X and a number.
 */
#include "platform/display_session.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace murla::platform {

bool wayland_session() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (wayland && *wayland) || (type && std::string_view(type) == "wayland");
}

std::optional<std::string> xwayland_display(const std::filesystem::path& socket_folder, uid_t uid) {
  std::optional<long> lowest;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(socket_folder, ec)) {
    const std::string name = entry.path().filename().string();
    // At most six digits, so strtol cannot overflow: X0 and X123456 pass, X1234567 does not.
    if (name.size() < 2 || name[0] != 'X' || name.size() > 7) continue;
    if (name.find_first_not_of("0123456789", 1) != std::string::npos) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != uid) continue;
    const long number = std::strtol(name.c_str() + 1, nullptr, 10);
    // Compared as numbers, not as text: X10 and X2 give :2.
    if (!lowest || number < *lowest) lowest = number;
  }
  if (!lowest) return std::nullopt;
  return ":" + std::to_string(*lowest);
}

}  // namespace murla::platform
