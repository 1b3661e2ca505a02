#pragma once
// Shared pieces of the fuzz programs: failing an invariant loudly (the
// engine records the input as a crash) and splitting one input in two.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace murla::fuzzing {

[[noreturn]] inline void invariant_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, what);
  std::abort();
}

// The input as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits at the first NUL byte: the part before it and the part after it
// (empty when there is none).
inline std::pair<std::string_view, std::string_view> split_at_nul(std::string_view text) {
  const auto at = text.find('\0');
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

}  // namespace murla::fuzzing

// Checks that hold for every input; a failure aborts, which the engine reports.
#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::murla::fuzzing::invariant_failed(#condition, __FILE__, __LINE__))
