/*
 * Computes a keyed digest over the details of one request, and turns a nonce and digest into
 * header text and back. The client's path runs through proof() and then authorization(), and
 * parse_authorization() takes apart what the latter writes. No digest is compared and no nonce is
 * remembered here.
 */
#include "base/admin_proof.h"

#include "base/hex.h"
#include "base/sha256.h"
#include "base/text.h"

namespace murla::admin_proof {

std::string proof(std::string_view password, std::string_view user, std::string_view nonce, std::string_view method,
                  std::string_view path) {
  // Each part ends in a newline so that neighbours cannot run together: "ab" then "c" signs
  // differently from "a" then "bc". Both sides must use this same order.
  std::string message = "murla-admin-proof\n";
  for (const std::string_view part : {user, nonce, method, path}) message.append(part).append("\n");
  return hex_lower(hmac_sha256(password, message));
}

std::string authorization(std::string_view nonce, std::string_view proof) {
  return std::string(kScheme) + " nonce=" + std::string(nonce) + ", proof=" + std::string(proof);
}

std::optional<Presented> parse_authorization(std::string_view value) {
  value = trim_ascii(value);
  // The size test comes first because it makes the index kScheme.size() valid.
  if (value.size() <= kScheme.size() || ascii_lower(value.substr(0, kScheme.size())) != ascii_lower(kScheme) ||
      value[kScheme.size()] != ' ') {
    return std::nullopt;
  }
  Presented presented;
  std::string_view rest = value.substr(kScheme.size() + 1);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view item = trim_ascii(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = trim_ascii(item.substr(0, equals));
    const std::string_view text = trim_ascii(item.substr(equals + 1));
    // Either order is accepted, but an unknown name or a repeat of a filled one ends in the
    // refusal below.
    if (name == "nonce" && presented.nonce.empty()) {
      presented.nonce = text;
    } else if (name == "proof" && presented.proof.empty()) {
      presented.proof = text;
    } else {
      return std::nullopt;
    }
  }
  if (presented.nonce.empty() || presented.proof.empty()) return std::nullopt;
  return presented;
}

}  // namespace murla::admin_proof
