#include "commands/backend_origin.h"

#include <array>

#include "base/json.h"
#include "base/text.h"
#include "storage/settings.h"
#include "storage/storage.h"

namespace murla::commands::storage {
namespace {

// API endpoints of public AI-model vendors: audio and the workspace
// credential are never sent to them as if they were the team's server.
constexpr std::array<std::string_view, 11> kBlockedHosts = {
    "api.openai.com",   "api.anthropic.com", "generativelanguage.googleapis.com",
    "api.mistral.ai",   "api.cohere.ai",     "api.groq.com",
    "api.deepseek.com", "api.moonshot.cn",   "dashscope.aliyuncs.com",
    "open.bigmodel.cn", "api.x.ai",
};
constexpr std::array<std::string_view, 3> kBlockedSuffixes = {
    ".openai.azure.com",
    ".cognitiveservices.azure.com",
    "-aiplatform.googleapis.com",
};

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

bool is_loopback_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

bool is_loopback_origin(const net::Url& url) { return url.scheme == "http" && is_loopback_host(url.host); }

bool is_blocked_host(std::string_view host) {
  // A fully qualified name written with its root dot ("api.openai.com.")
  // names the same host; the names are compared without it.
  while (host.ends_with('.')) host.remove_suffix(1);
  const std::string name = ascii_lower(host);
  for (auto blocked : kBlockedHosts) {
    if (name == blocked) return true;
  }
  for (auto suffix : kBlockedSuffixes) {
    if (name.ends_with(suffix)) return true;
  }
  return false;
}

Result<std::string> normalize_trusted_backend_url(std::string_view text) {
  auto parsed = net::parse_url(trim_unicode(text));
  if (!parsed) return make_error("Murla API 地址无效");
  const net::Url& url = *parsed;
  const bool loopback = is_loopback_origin(url);
  if (!loopback && is_blocked_host(url.host)) return make_error("第三方模型域名不能作为 Murla 团队服务器");
  if (!loopback && url.scheme != "https") return make_error("远程 Murla API 必须使用 HTTPS");
  if (url.has_credentials() || url.query || url.fragment || (url.path != "" && url.path != "/")) {
    return make_error("Murla API 地址必须是不含凭据、路径和查询参数的 origin");
  }
  return strip_trailing_slashes(url.serialize());
}

std::string trusted_origin_text(murla::storage::Storage& store) {
  const Json stored = store.get(murla::storage::kBackendBaseUrl);
  if (stored.is_string()) return strip_trailing_slashes(stored.get<std::string>());
  return std::string(kDefaultBackendBaseUrl);
}

Result<TrustStep> begin_trust(murla::storage::Storage& store, std::string_view value, bool interactive) {
  auto origin = normalize_trusted_backend_url(value);
  if (!origin) return origin.take_error();
  const Json stored = store.get(murla::storage::kBackendBaseUrl);
  if (stored.is_string() && strip_trailing_slashes(stored.get<std::string>()) == origin.value()) {
    return TrustStep{origin.value(), false};
  }
  const auto parsed = net::parse_url(origin.value());
  if (parsed && is_loopback_origin(*parsed)) {
    if (auto written = store.set(murla::storage::kBackendBaseUrl, Json(origin.value())); !written) {
      return make_error(written.error().text());
    }
    return TrustStep{origin.value(), false};
  }
  if (!interactive) return make_error(std::string(kTrustNeedsDialogError));
  return TrustStep{origin.value(), true};
}

platform::MessageDialogRequest trust_dialog(std::string_view origin) {
  platform::MessageDialogRequest request;
  request.title = std::string(kTrustDialogTitle);
  request.message =
      "是否信任团队服务器 " + std::string(origin) + "？\n\n确认后，Murla 会向该服务器发送语音和工作区认证请求。";
  request.kind = "warning";
  request.yes_label = std::string(kTrustConfirmLabel);
  request.cancel_label = std::string(kTrustCancelLabel);
  return request;
}

Result<std::string> finish_trust(murla::storage::Storage& store, const std::string& origin,
                                 const std::optional<std::string>& pressed) {
  if (pressed != kTrustConfirmLabel) return make_error(std::string(kTrustCancelledError));
  if (auto written = store.set(murla::storage::kBackendBaseUrl, Json(origin)); !written) {
    return make_error(written.error().text());
  }
  return origin;
}

Result<std::string> reset_trusted_backend_url(murla::storage::Storage& store) {
  if (auto written = store.set(murla::storage::kBackendBaseUrl, Json(std::string(kDefaultBackendBaseUrl))); !written) {
    return make_error(written.error().text());
  }
  return std::string(kDefaultBackendBaseUrl);
}

}  // namespace murla::commands::storage
