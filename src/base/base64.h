#pragma once
// Standard base64 (RFC 4648, "+" and "/"), strict: "=" padding to a multiple
// of four, no whitespace, no non-zero trailing bits. And its URL-safe form
// for writing tokens.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);
std::string encode_base64(std::span<const std::uint8_t> bytes);
// base64url ("-" and "_" for "+" and "/") without padding.
std::string encode_base64url(std::span<const std::uint8_t> bytes);

}  // namespace murla
