#pragma once
#include <cstdint>

namespace murla {

// Milliseconds since the Unix epoch from the system clock (UTC).
std::int64_t now_ms();
// Whole seconds since the Unix epoch.
std::int64_t now_seconds();

}  // namespace murla
