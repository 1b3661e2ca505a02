#pragma once
// The workspace administrator's proof of knowing the password without
// sending it. The server hands out a one-use nonce (POST to kChallengePath,
// no credentials); the client then authorises one request with
//   Authorization: Murla-Proof nonce=<nonce>, proof=<hex>
// where the proof is HMAC-SHA256, keyed with the password, of the user name,
// the nonce, the method and the path of that request. A program that poses
// as the server learns nothing it could log in with.

#include <optional>
#include <string>
#include <string_view>

namespace murla::admin_proof {

inline constexpr std::string_view kScheme = "Murla-Proof";
inline constexpr std::string_view kChallengePath = "/api/v1/admin/challenge";

// The proof, in lower-case hexadecimal.
std::string proof(std::string_view password, std::string_view user, std::string_view nonce, std::string_view method,
                  std::string_view path);

// The Authorization header's value for the nonce and proof.
std::string authorization(std::string_view nonce, std::string_view proof);

struct Presented {
  std::string nonce;
  std::string proof;
};
// The nonce and proof of an Authorization header's value of this scheme;
// none for another scheme or a value that does not read.
std::optional<Presented> parse_authorization(std::string_view value);

}  // namespace murla::admin_proof
