#pragma once
#include <cstdint>

namespace murla {

// Milliseconds since the Unix epoch from the system clock (UTC).
std::int64_t now_ms();
// Whole seconds since the Unix epoch.
std::int64_t now_seconds();

// The process-wide monotonic clock: milliseconds since an arbitrary fixed
// point, never going back. Every elapsed time the program compares (hold
// durations, tap intervals, cache ages) is measured on it.
std::int64_t monotonic_ms();

}  // namespace murla
