#pragma once
// The value lists and limits of a feedback ticket, as the desktop sends it
// and the workspace server takes it. Both sides check a ticket against these
// on their own, on purpose: the desktop so that a page's bad submission never
// leaves the machine, the server because it trusts no client. Only the lists
// and numbers are shared, so that the two can never disagree on them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace murla::feedback_rules {

inline constexpr std::array<std::string_view, 8> kCategories{"wake",      "recording", "asr", "caption",
                                                             "writeback", "team",      "ui",  "other"};
inline constexpr std::array<std::string_view, 4> kSeverities{"blocking", "major", "intermittent", "suggestion"};
inline constexpr std::array<std::string_view, 3> kOccurrences{"within_1h", "today", "older"};

// The idempotency key: this many ASCII letters, digits and "-".
inline constexpr std::size_t kIdempotencyKeyMinBytes = 16;
inline constexpr std::size_t kIdempotencyKeyMaxBytes = 80;

// Screenshots: PNG or JPEG, known by their first bytes.
inline constexpr std::size_t kMaxImages = 5;
inline constexpr std::uint64_t kMaxImageBytes = 5242880;
inline constexpr std::uint64_t kMaxImagesBytes = 20971520;
inline constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a};
inline constexpr std::array<std::uint8_t, 3> kJpegSignature{0xff, 0xd8, 0xff};

}  // namespace murla::feedback_rules
