#pragma once
// SHA-256 digests and HMAC-SHA256 (OpenSSL's implementation).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace murla {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);
// The HMAC-SHA256 of `message` under `key`.
Sha256Digest hmac_sha256(std::string_view key, std::string_view message);

}  // namespace murla
