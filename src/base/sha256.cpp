/*
 * Computes one-shot SHA-256 digests and HMACs through OpenSSL, and treats any library failure as
 * fatal, so callers get a plain digest with no error to check.
 */
#include "base/sha256.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/fatal.h"

namespace murla {

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int size = 0;
  // Only a broken crypto library fails to hash bytes in memory.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size()) {
    fatal("SHA-256 failed");
  }
  return digest;
}

// Views the same bytes as unsigned and forwards them without a copy; embedded zeros are hashed
// too, as the length comes from the view.
Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest hmac_sha256(std::string_view key, std::string_view message) {
  Sha256Digest digest{};
  unsigned int size = 0;
  // HMAC returns null on failure; the size check confirms that all 32 bytes were written.
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(), &size) == nullptr ||
      size != digest.size()) {
    fatal("HMAC-SHA256 failed");
  }
  return digest;
}

}  // namespace murla
