#include "base/utf8.h"

#include <cstdint>

namespace murla {
namespace {

// The length of the well-formed prefix of a sequence starting at `i`
// (0 when the lead byte itself is ill-formed), and whether the whole
// sequence is complete and well-formed.
struct Step {
  std::size_t consumed;  // bytes that belong to this sequence (at least 1)
  bool valid;
};

Step next_sequence(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {1, true};
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= s.size()) return {k, false};
    const auto c = static_cast<unsigned char>(s[i + k]);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) return {k, false};
  }
  return {length, true};
}

// Decodes the valid sequence at `i` (known to be well-formed).
std::uint32_t decode(std::string_view s, std::size_t i, std::size_t length) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (length == 1) return b;
  std::uint32_t cp = b & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool is_white_space(std::uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Step step = next_sequence(text, i);
    if (!step.valid) return false;
    i += step.consumed;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Step step = next_sequence(text, i);
    if (step.valid) {
      out.append(text.substr(i, step.consumed));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += step.consumed;
  }
  return out;
}

std::string_view trim_unicode_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Step step = next_sequence(text, i);
    if (!step.valid || !is_white_space(decode(text, i, step.consumed))) break;
    i += step.consumed;
  }
  return text.substr(i);
}

std::string_view trim_unicode_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the lead byte of the last sequence.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    const Step step = next_sequence(text, start);
    if (!step.valid || start + step.consumed != end || !is_white_space(decode(text, start, step.consumed))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_end(trim_unicode_start(text)); }

}  // namespace murla
