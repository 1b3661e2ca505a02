/*
 * Encrypts and decrypts one buffer per call, with the tag carried at the end of the ciphertext.
 * seal and open mirror each other: each creates its own context, sets it up in the same three
 * steps, feeds the associated data and then the body, and finishes with the tag. Failures come
 * back as an enum in the result, and a failed call leaves the result's data empty.
 */
#include "journal_crypto/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "journal_crypto/encrypted_payload.h"

namespace murla::journal_crypto::aes_gcm {
namespace {

// Tying the context to a unique_ptr frees it on every early return.
struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using UniqueContext = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// EVP takes lengths as int; every journal payload is far below that.
bool fits(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

Sealed seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> plaintext) {
  Sealed out;
  UniqueContext context(EVP_CIPHER_CTX_new());
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded. The size checks come before key.data() and nonce.data() are read, because
  // EVP takes bare pointers and would read past a shorter buffer.
  if (!context || key.size() != kKeyBytes || nonce.size() != kNonceBytes ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    out.failure = SealFailure::Initialise;
    return out;
  }
  if (!fits(aad.size()) || !fits(plaintext.size() + kTagBytes)) {
    out.failure = SealFailure::Encrypt;
    return out;
  }
  // One buffer holds body and tag: 100 bytes of plaintext give 116, with the tag starting at
  // offset 100. Empty plaintext gives the 16 tag bytes alone.
  out.ciphertext.resize(plaintext.size() + kTagBytes);
  int written = 0;
  int final_written = 0;
  // A null output pointer marks the input as associated data, which must precede the body. GCM is
  // a stream mode, so the final step writes no bytes and the tag can go to the same offset.
  if ((!aad.empty() &&
       EVP_EncryptUpdate(context.get(), nullptr, &written, aad.data(), static_cast<int>(aad.size())) != 1) ||
      (!plaintext.empty() && EVP_EncryptUpdate(context.get(), out.ciphertext.data(), &written, plaintext.data(),
                                               static_cast<int>(plaintext.size())) != 1) ||
      EVP_EncryptFinal_ex(context.get(), out.ciphertext.data() + plaintext.size(), &final_written) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          out.ciphertext.data() + plaintext.size()) != 1) {
    out.ciphertext.clear();
    out.failure = SealFailure::Encrypt;
  }
  return out;
}

Opened open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> ciphertext) {
  Opened out;
  UniqueContext context(EVP_CIPHER_CTX_new());
  if (!context || key.size() != kKeyBytes || nonce.size() != kNonceBytes ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    out.failure = OpenFailure::Initialise;
    return out;
  }
  // The lower bound must be checked before the subtraction below, which would otherwise wrap
  // around to a huge size.
  if (ciphertext.size() < kTagBytes || !fits(aad.size()) || !fits(ciphertext.size())) {
    out.failure = OpenFailure::Authenticate;
    return out;
  }
  const std::size_t body = ciphertext.size() - kTagBytes;
  SecretBytes plaintext(body);
  // The tag is handed over as a copy: EVP takes a non-const pointer.
  std::uint8_t tag[kTagBytes];
  std::copy(ciphertext.begin() + static_cast<std::ptrdiff_t>(body), ciphertext.end(), tag);
  int written = 0;
  int final_written = 0;
  // The tag has to be set before the final call, which is where it is compared. Until that call
  // succeeds the decrypted bytes are unverified, so they stay in the local buffer.
  const bool ok = (aad.empty() || EVP_DecryptUpdate(context.get(), nullptr, &written, aad.data(),
                                                    static_cast<int>(aad.size())) == 1) &&
                  (body == 0 || EVP_DecryptUpdate(context.get(), plaintext.data(), &written, ciphertext.data(),
                                                  static_cast<int>(body)) == 1) &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) == 1 &&
                  EVP_DecryptFinal_ex(context.get(), plaintext.data() + body, &final_written) == 1;
  if (!ok) {
    // `plaintext` is wiped as it goes out of scope.
    out.failure = OpenFailure::Authenticate;
    return out;
  }
  out.plaintext = std::move(plaintext);
  return out;
}

}  // namespace murla::journal_crypto::aes_gcm
