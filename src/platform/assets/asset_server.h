#pragma once
// Serves the embedded web UI at the app's own origin: path resolution with
// the fallbacks of a single-page app, content types, decompression (once per
// asset), and for HTML pages fresh nonces and the completed policy.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/assets/embedded_assets.h"

namespace murla::platform {

struct ServedAsset {
  std::string key;           // the asset the path resolved to
  std::string content_type;  // "text/html; charset=utf-8", "text/javascript", ...
  std::shared_ptr<const std::string> body;
  // The completed policy; only for HTML pages, and only when one is configured.
  std::optional<std::string> content_security_policy;
};

// The content type for a key, by its extension (case-insensitive).
std::string_view content_type_for(std::string_view key);

class AssetServer {
 public:
  // The table must outlive the server. An empty policy means no policy header.
  AssetServer(const EmbeddedAssetTable& table, std::string configured_policy);
  ~AssetServer();
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  // Query and fragment are ignored; "" and "/" mean "/index.html". A path
  // without a key is tried with ".html", then "/index.html" appended, then
  // answered with "/index.html"; fails only when that is missing too.
  // Safe to call from any thread.
  Result<ServedAsset> serve(std::string_view path) const;

 private:
  struct Slot;

  const EmbeddedAsset* resolve(std::string_view path) const;
  Result<std::shared_ptr<const std::string>> plain_bytes(const EmbeddedAsset& asset) const;

  const EmbeddedAssetTable& table_;
  std::string policy_;
  std::unique_ptr<Slot[]> slots_;  // one per table entry, same order
};

}  // namespace murla::platform
