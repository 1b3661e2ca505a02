/*
 * Turns errno values into readable text that also carries the number.
 */
#include "base/os_error.h"

#include <cerrno>
#include <cstring>

namespace murla {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r may return a static string and leave buffer untouched, so only the returned
  // pointer is read.
  const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

// Call it right after the failing call, since any library call in between may change errno.
std::string last_os_error() { return os_error_text(errno); }

}  // namespace murla
