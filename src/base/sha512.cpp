/*
 * Wraps an OpenSSL digest context so that data can be hashed in pieces: construct, call update()
 * any number of times, then finish() once. Failures in the library are fatal.
 */
#include "base/sha512.h"

#include <openssl/evp.h>

#include "base/fatal.h"

namespace murla {

// Defined here so that the header needs no OpenSSL types.
struct Sha512::Context {
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
  };
  // EVP_MD_CTX_new returns null when allocation fails; the Sha512 constructor checks for it.
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
};

// Only a broken crypto library fails to hash bytes in memory.
Sha512::Sha512() : context_(std::make_unique<Context>()) {
  if (!context_->ctx || EVP_DigestInit_ex(context_->ctx.get(), EVP_sha512(), nullptr) != 1) fatal("SHA-512 failed");
}

// Defaulted here because unique_ptr needs the complete Context to destroy it. A moved-from hasher
// has no context and may only be assigned to or destroyed.
Sha512::~Sha512() = default;
Sha512::Sha512(Sha512&&) noexcept = default;
Sha512& Sha512::operator=(Sha512&&) noexcept = default;

void Sha512::update(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(context_->ctx.get(), bytes.data(), bytes.size()) != 1) fatal("SHA-512 failed");
}

Sha512Digest Sha512::finish() {
  Sha512Digest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_->ctx.get(), digest.data(), &size) != 1 || size != digest.size()) {
    fatal("SHA-512 failed");
  }
  return digest;
}

}  // namespace murla
