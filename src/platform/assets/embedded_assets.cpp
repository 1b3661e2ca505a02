#include "platform/assets/embedded_assets.h"

#include <algorithm>

namespace murla::platform {

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view key) const {
  const auto it = std::lower_bound(assets.begin(), assets.end(), key,
                                   [](const EmbeddedAsset& asset, std::string_view k) { return asset.key < k; });
  return it != assets.end() && it->key == key ? &*it : nullptr;
}

std::span<const std::string_view> EmbeddedAssetTable::inline_script_hashes_of(std::string_view page) const {
  const auto it =
      std::lower_bound(inline_script_hashes.begin(), inline_script_hashes.end(), page,
                       [](const PageInlineScriptHashes& entry, std::string_view p) { return entry.page < p; });
  if (it != inline_script_hashes.end() && it->page == page) return it->hashes;
  return {};
}

}  // namespace murla::platform
