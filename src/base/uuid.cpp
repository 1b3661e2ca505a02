#include "base/uuid.h"

#include <cstddef>

#include "base/hex.h"

namespace murla {
namespace {

// 32 hexadecimal digits, with hyphens after digits 8, 12, 16 and 20 when
// `hyphens` is set.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphens) {
  if (text.size() != (hyphens ? 36u : 32u)) return std::nullopt;
  Uuid uuid;
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hex_digit_value(text[i]);
    if (value < 0) return std::nullopt;
    uuid.bytes[digit / 2] = static_cast<std::uint8_t>(uuid.bytes[digit / 2] | (digit % 2 ? value : value << 4));
    ++digit;
  }
  return uuid;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string Uuid::hyphenated() const {
  const std::string digits = hex_lower(bytes);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.append(digits, i, 2);
  }
  return out;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case 32: return parse_digits(text, false);
    case 36: return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_digits(text.substr(1, 36), true);
    case 45:
      if (!starts_with_ignoring_case(text, "urn:uuid:")) return std::nullopt;
      return parse_digits(text.substr(9), true);
    default: return std::nullopt;
  }
}

bool is_uuid(std::string_view text) { return parse_uuid(text).has_value(); }

bool is_hyphenated_uuid(std::string_view text) { return parse_digits(text, true).has_value(); }

}  // namespace murla
