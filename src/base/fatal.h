#pragma once
#include <string_view>

namespace murla {

// Stops the process on a broken invariant: the message goes to standard error
// and the process ends with status 101 without running further destructors
// (other threads may still hold locks).
[[noreturn]] void fatal(std::string_view message);

}  // namespace murla
