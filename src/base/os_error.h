#pragma once
#include <string>

namespace murla {

// The operating system's text for an errno value: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
// The same for the current errno.
std::string last_os_error();

}  // namespace murla
