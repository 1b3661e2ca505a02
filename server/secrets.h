#pragma once
// Random identifiers and credentials, their stored digests, and comparisons
// that take the same time whatever the inputs hold.

#include <cstddef>
#include <string>
#include <string_view>

namespace murla::server {

// `bytes` random bytes from the system's generator, written in base64url
// without padding ("A-Z", "a-z", "0-9", "-", "_").
std::string random_token(std::size_t bytes);
// `length` characters drawn uniformly from `alphabet`.
std::string random_from_alphabet(std::string_view alphabet, std::size_t length);
// `bytes` random bytes as lower-case hexadecimal.
std::string random_hex(std::size_t bytes);

// Lower-case hexadecimal SHA-256 of the bytes: the stored form of every token,
// ticket and invite code.
std::string sha256_hex(std::string_view bytes);

// Equality of two texts without an early exit on the first difference: both
// are hashed first, so neither their lengths nor their contents leak through
// timing.
bool constant_time_equal(std::string_view a, std::string_view b);

inline constexpr std::string_view kInviteAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

// The invite code with spaces, line breaks and "-" removed and ASCII letters
// upper-cased; empty when the result is not twelve characters of the invite
// alphabet.
std::string normalize_invite_code(std::string_view code);

}  // namespace murla::server
