#pragma once
// Hexadecimal digits: writing bytes, reading one digit.

#include <cstdint>
#include <span>
#include <string>

namespace murla {

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);
// The value of a hexadecimal digit of either case; -1 for any other byte.
int hex_digit_value(char c);

}  // namespace murla
