#pragma once
// UUIDs as the web UI sends them: session, meeting, event and claim ids.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Lower-case hyphenated form, 36 characters.
  std::string hyphenated() const;
};

// Parses any standard text form: hyphenated (8-4-4-4-12), 32 hexadecimal
// digits, hyphenated in braces, or "urn:uuid:" and the hyphenated form;
// hexadecimal letters in either case. Anything else is nullopt.
std::optional<Uuid> parse_uuid(std::string_view text);
// Whether parse_uuid reads the text.
bool is_uuid(std::string_view text);
// Whether the text is the hyphenated form (8-4-4-4-12) alone.
bool is_hyphenated_uuid(std::string_view text);

}  // namespace murla
