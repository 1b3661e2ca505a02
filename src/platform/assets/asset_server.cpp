#include "platform/assets/asset_server.h"

#include <brotli/decode.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/text.h"
#include "platform/assets/content_security_policy.h"

namespace murla::platform {
namespace {

constexpr std::string_view kTarget = "murla::platform";
constexpr std::string_view kRootPage = "/index.html";

std::string lowercase_extension(std::string_view key) { return ascii_lower(file_extension(key).value_or("")); }

bool is_html(std::string_view key) {
  const std::string ext = lowercase_extension(key);
  return ext == "html" || ext == "htm";
}

// A decimal number from 8 random bytes.
Result<std::string> fresh_nonce() {
  std::array<unsigned char, 8> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return make_error("no random bytes for a page nonce");
  }
  std::uint64_t value = 0;
  for (unsigned char b : bytes) value = (value << 8) | b;
  return std::to_string(value);
}

// Replaces every occurrence of the placeholder by its own fresh nonce and
// records the nonces in order.
Status replace_placeholders(std::string& text, std::string_view placeholder, std::vector<std::string>& nonces) {
  std::size_t at = text.find(placeholder);
  if (at == std::string::npos) return {};
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (at != std::string::npos) {
    auto nonce = fresh_nonce();
    if (!nonce) return nonce.take_error();
    out.append(text, from, at - from);
    out += *nonce;
    nonces.push_back(std::move(*nonce));
    from = at + placeholder.size();
    at = text.find(placeholder, from);
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
  return {};
}

}  // namespace

std::string_view content_type_for(std::string_view key) {
  const std::string ext = lowercase_extension(key);
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ttf") return "font/ttf";
  if (ext == "otf") return "font/otf";
  return "application/octet-stream";
}

// The plain bytes of one asset, decoded on first use. The outcome of the
// first decode, success or failure, is what every later request gets.
struct AssetServer::Slot {
  std::once_flag decoded;
  std::shared_ptr<const std::string> plain;
  std::string error;
};

AssetServer::AssetServer(const EmbeddedAssetTable& table, std::string configured_policy)
    : table_(table), policy_(std::move(configured_policy)), slots_(std::make_unique<Slot[]>(table.assets.size())) {}

AssetServer::~AssetServer() = default;

const EmbeddedAsset* AssetServer::resolve(std::string_view path) const {
  path = path.substr(0, path.find_first_of("?#"));
  std::string key(path);
  if (key.empty() || key == "/") key = kRootPage;
  if (key.front() != '/') key.insert(key.begin(), '/');
  if (const EmbeddedAsset* asset = table_.find(key)) return asset;

  std::vector<std::string> candidates;
  if (key.back() == '/') {
    candidates.push_back(key + "index.html");
  } else {
    candidates.push_back(key + ".html");
    candidates.push_back(key + "/index.html");
  }
  if (key != kRootPage) candidates.emplace_back(kRootPage);

  std::string_view tried = key;
  for (const std::string& candidate : candidates) {
    log::debug(kTarget, "no asset at {}; trying {}", tried, candidate);
    if (const EmbeddedAsset* asset = table_.find(candidate)) return asset;
    tried = candidate;
  }
  return nullptr;
}

Result<std::shared_ptr<const std::string>> AssetServer::plain_bytes(const EmbeddedAsset& asset) const {
  Slot& slot = slots_[static_cast<std::size_t>(&asset - table_.assets.data())];
  std::call_once(slot.decoded, [&] {
    std::string plain(asset.plain_size, '\0');
    std::size_t decoded_size = plain.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(
        asset.compressed.size(), asset.compressed.data(), &decoded_size, reinterpret_cast<std::uint8_t*>(plain.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.plain_size) {
      slot.error = "cannot decompress embedded asset " + std::string(asset.key);
      log::error(kTarget, "{}", slot.error);
      return;
    }
    slot.plain = std::make_shared<const std::string>(std::move(plain));
  });
  if (!slot.plain) return make_error(slot.error);
  return slot.plain;
}

Result<ServedAsset> AssetServer::serve(std::string_view path) const {
  const EmbeddedAsset* asset = resolve(path);
  if (asset == nullptr) return make_error("no embedded asset for " + std::string(path));
  auto plain = plain_bytes(*asset);
  if (!plain) return plain.take_error();

  ServedAsset served{
      .key = std::string(asset->key),
      .content_type = std::string(content_type_for(asset->key)),
      .body = nullptr,
      .content_security_policy = std::nullopt,
  };
  if (!is_html(asset->key)) {
    served.body = std::move(*plain);
    return served;
  }

  std::string body = **plain;
  PagePolicySources sources;
  if (auto replaced = replace_placeholders(body, kScriptNoncePlaceholder, sources.script_nonces); !replaced) {
    return replaced.take_error();
  }
  if (auto replaced = replace_placeholders(body, kStyleNoncePlaceholder, sources.style_nonces); !replaced) {
    return replaced.take_error();
  }
  if (!policy_.empty()) {
    sources.script_hashes.assign(table_.script_hashes.begin(), table_.script_hashes.end());
    for (std::string_view hash : table_.inline_script_hashes_of(asset->key)) sources.script_hashes.push_back(hash);
    served.content_security_policy = complete_content_security_policy(policy_, sources);
  }
  served.body = std::make_shared<const std::string>(std::move(body));
  return served;
}

}  // namespace murla::platform
