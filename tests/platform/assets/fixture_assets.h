#pragma once
// The table that murla-embed-assets builds from
// tests/platform/assets/fixtures/dist, and small helpers the asset tests share.

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/assets/embedded_assets.h"

namespace murla::testing {

const platform::EmbeddedAssetTable& fixture_web_assets();

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "'sha256-<base64>'" computed here with OpenSSL, independently of the tool.
inline std::string sha256_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(n)) + "'";
}

// The sources of one directive of a policy ("script-src" -> {"'self'", ...});
// empty when the directive is missing.
inline std::vector<std::string> directive_sources(std::string_view policy, std::string_view name) {
  std::stringstream directives{std::string(policy)};
  std::string directive;
  while (std::getline(directives, directive, ';')) {
    std::istringstream words(directive);
    std::string first;
    words >> first;
    if (first != name) continue;
    std::vector<std::string> sources;
    for (std::string word; words >> word;) sources.push_back(word);
    return sources;
  }
  return {};
}

}  // namespace murla::testing
