#pragma once
// Standard base64 (RFC 4648, "+" and "/"), strict: "=" padding to a multiple
// of four, no whitespace, no non-zero trailing bits.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace murla
