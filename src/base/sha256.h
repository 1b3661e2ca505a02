#pragma once
// SHA-256 digests (OpenSSL's implementation).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace murla {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

}  // namespace murla
