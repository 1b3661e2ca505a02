#pragma once
// AES-256-GCM through OpenSSL's EVP interface with a 96-bit nonce and a
// 16-byte tag appended to the ciphertext.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/secret_bytes.h"

namespace murla::journal_crypto::aes_gcm {

inline constexpr std::size_t kKeyBytes = 32;

enum class SealFailure { Initialise, Encrypt };
enum class OpenFailure { Initialise, Authenticate };

struct Sealed {
  std::optional<SealFailure> failure;
  std::vector<std::uint8_t> ciphertext;  // ciphertext followed by the tag
};

struct Opened {
  std::optional<OpenFailure> failure;
  SecretBytes plaintext;
};

// The key must be 32 bytes and the nonce 12; any other size fails to
// initialise. The key schedule lives in the cipher context, which OpenSSL
// wipes when it is freed.
Sealed seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> plaintext);
// `ciphertext` is the ciphertext with its tag; shorter than the tag fails to
// authenticate. Nothing of the plaintext is returned unless the tag holds.
Opened open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> ciphertext);

}  // namespace murla::journal_crypto::aes_gcm
