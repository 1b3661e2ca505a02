#pragma once
// The stored form of every journal payload (an event's text, a chunk of
// recovery audio): a 12-byte nonce and the AES-256-GCM ciphertext with its
// 16-byte tag appended.

#include <cstdint>
#include <vector>

namespace murla::journal_crypto {

inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

struct EncryptedPayload {
  std::vector<std::uint8_t> nonce;
  std::vector<std::uint8_t> ciphertext;
};

}  // namespace murla::journal_crypto
