#pragma once
// The web UI compiled into the executable: one brotli-compressed entry per
// file of the web build, under its path at the app's own origin, plus the
// script hashes that the content-security policy of every page lists.
//
// The tables are generated at build time by murla-embed-assets; the product's
// table is embedded_web_assets(), defined by the murla_web_assets library.

#include <cstddef>
#include <span>
#include <string_view>

namespace murla::platform {

// Texts that the build step writes into the pages and the asset server
// replaces with a fresh nonce in every response.
inline constexpr std::string_view kScriptNoncePlaceholder = "__MURLA_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__MURLA_STYLE_NONCE__";

struct EmbeddedAsset {
  std::string_view key;                       // "/index.html", "/assets/main-BY9C5MGg.js"
  std::span<const unsigned char> compressed;  // brotli stream
  std::size_t plain_size = 0;                 // bytes after decompression
};

// The hash sources of one page's inline scripts, e.g. "'sha256-...'".
struct PageInlineScriptHashes {
  std::string_view page;  // key of an HTML asset
  std::span<const std::string_view> hashes;
};

struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;  // sorted by key
  // "'sha256-<base64>'" of every script file's plain bytes, in key order; they
  // apply to every page.
  std::span<const std::string_view> script_hashes;
  // One entry per HTML asset, sorted by page key.
  std::span<const PageInlineScriptHashes> inline_script_hashes;

  // The asset stored under exactly this key, or nullptr.
  const EmbeddedAsset* find(std::string_view key) const;
  // The inline-script hashes of one page; empty for keys without an entry.
  std::span<const std::string_view> inline_script_hashes_of(std::string_view page) const;
};

// The product's web UI.
const EmbeddedAssetTable& embedded_web_assets();

}  // namespace murla::platform
