/*
 * Makes random credentials and identifiers, digests and compares them, and normalises invite
 * codes. The random functions draw through fill_random, which ends the program when the generator
 * fails, so no predictable value is ever returned.
 */
#include "server/secrets.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/base64.h"
#include "base/fatal.h"
#include "base/hex.h"
#include "base/sha256.h"

namespace murla::server {
namespace {

void fill_random(std::uint8_t* out, std::size_t n) {
  if (n == 0) return;
  if (RAND_bytes(out, static_cast<int>(n)) != 1) fatal("the system random generator failed");
}

}  // namespace

std::string random_token(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  fill_random(raw.data(), raw.size());
  return encode_base64url(raw);
}

std::string random_from_alphabet(std::string_view alphabet, std::size_t length) {
  // Rejection sampling keeps every character equally likely.
  const unsigned limit = 256 - (256 % alphabet.size());
  std::string out;
  while (out.size() < length) {
    std::array<std::uint8_t, 32> raw{};
    fill_random(raw.data(), raw.size());
    for (std::uint8_t byte : raw) {
      // With 10 characters the limit is 250: bytes 250 to 255 would favour the first six, so they
      // are skipped. The 32 invite characters divide 256 evenly and nothing is skipped. The
      // alphabet must hold 1 to 256 characters.
      if (byte >= limit) continue;
      out.push_back(alphabet[byte % alphabet.size()]);
      if (out.size() == length) break;
    }
  }
  return out;
}

std::string random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  fill_random(raw.data(), raw.size());
  return hex_lower(raw);
}

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

bool constant_time_equal(std::string_view a, std::string_view b) {
  const auto da = sha256(a);
  const auto db = sha256(b);
  return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

std::string normalize_invite_code(std::string_view code) {
  std::string out;
  for (char c : code) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '-') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // One foreign character voids the whole code, so a typing error is not silently dropped.
    if (kInviteAlphabet.find(c) == std::string_view::npos) return {};
    out.push_back(c);
  }
  return out.size() == 12 ? out : std::string{};
}

}  // namespace murla::server
