/*
 * Keeps one bearer token in the desktop keyring and spends it on JSON requests to one configured
 * origin. Lookup, store and remove address the item through the same token_item attributes, so
 * they must change together or not at all. workspace_json_request goes through its steps in a
 * fixed order: the base URL against the store's trusted origin, the joined address, the token,
 * then the network. The first step that fails answers its error, and the later ones do not run.
 */
#include "commands/keychain.h"

#include <chrono>

#include "base/text.h"
#include "commands/backend_origin.h"
#include "net/http.h"
#include "platform/keyring/keyring.h"
#include "storage/storage.h"

namespace murla::commands::keychain {
namespace {

namespace keyring = platform::keyring;

constexpr std::string_view kTokenLabel = "Murla workspace token";
constexpr std::chrono::milliseconds kRequestTimeout{10000};
constexpr std::size_t kMaxReplyBytes = 1048576;

keyring::ItemAttributes token_item() { return {std::string(service_name), std::string(kWorkspaceTokenAccount), {}}; }

}  // namespace

Result<std::optional<std::string>> optional_workspace_token(Keyring& keys) {
  auto found = keys.lookup(token_item());
  if (!found) {
    // A missing item is an ordinary answer, an empty optional. has_workspace_token depends on this
    // to say false instead of failing.
    if (found.error().not_found()) return std::optional<std::string>();
    return make_error("无法读取 macOS 钥匙串: " + found.error().message);
  }
  const SecretBytes& secret = found.value();
  std::string token(reinterpret_cast<const char*>(secret.data()), secret.size());
  // Bytes that are not UTF-8 are an error, not an absent token, so has_workspace_token fails on
  // such an item too.
  if (!valid_utf8(token)) return make_error("macOS 钥匙串中的团队令牌格式无效");
  return std::optional<std::string>(std::move(token));
}

Result<std::string> read_workspace_token(Keyring& keys) {
  auto token = optional_workspace_token(keys);
  if (!token) return token.take_error();
  if (!token.value()) return make_error("团队访问令牌未配置");
  return std::move(*token.value());
}

// Stores the bytes as given. Trimming, the empty check and the length limit are in
// set_workspace_token, so a direct caller has to apply its own.
Status write_workspace_token(Keyring& keys, std::string_view token, std::string_view error_prefix) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(token.data());
  if (auto stored = keys.store(token_item(), kTokenLabel, std::span(bytes, token.size())); !stored) {
    return make_error(std::string(error_prefix) + stored.error().message);
  }
  return {};
}

Status set_workspace_token(Keyring& keys, std::string_view token) {
  // Trimming comes before both checks, so a token of spaces counts as empty and the limit applies
  // to what is stored. 4096 ASCII letters with a space on each side arrive as 4098 bytes, shrink
  // to 4096 and are accepted. The limit counts bytes, not characters.
  const std::string_view trimmed = trim_unicode(token);
  if (trimmed.empty()) return make_error("团队访问令牌不能为空");
  if (trimmed.size() > kMaxWorkspaceTokenBytes) return make_error("团队访问令牌过长");
  return write_workspace_token(keys, trimmed, "无法写入 macOS 钥匙串: ");
}

Status delete_workspace_token(Keyring& keys) {
  auto removed = keys.remove(token_item());
  // Removing an absent item succeeds, so the call can be repeated.
  if (!removed && !removed.error().not_found()) {
    return make_error("无法删除 macOS 钥匙串令牌: " + removed.error().message);
  }
  return {};
}

Result<bool> has_workspace_token(Keyring& keys) {
  auto token = optional_workspace_token(keys);
  if (!token) return token.take_error();
  return token.value().has_value();
}

Result<net::Url> validated_workspace_base_url(std::string_view base_url, murla::storage::Storage& store) {
  auto parsed = net::parse_url(base_url);
  if (!parsed) return make_error("Murla 服务地址无效");
  const net::Url& url = *parsed;
  if (url.scheme != "https" && !storage::is_loopback_origin(url)) return make_error("Murla 服务地址必须使用 HTTPS");
  if (url.has_credentials() || url.query || url.fragment || (url.path != "" && url.path != "/")) {
    return make_error("Murla 服务地址必须是无凭据的 origin");
  }
  auto trusted = net::parse_url(storage::trusted_origin_text(store));
  if (!trusted) return make_error("已保存的 Murla 服务地址无效");
  if (url.scheme != trusted->scheme || url.host != trusted->host ||
      url.port_or_default() != trusted->port_or_default()) {
    return make_error("Murla 服务地址与本机配置不一致");
  }
  return std::move(*parsed);
}

Result<Json> workspace_json_request(Keyring& keys, murla::storage::Storage& store, std::string_view method,
                                    std::string_view base_url, std::string_view path) {
  auto base = validated_workspace_base_url(base_url, store);
  if (!base) return base.take_error();
  // The base is an origin and the path absolute: the address is their join.
  auto target = net::parse_url(base->origin() + std::string(path));
  if (!target) return make_error("Murla 工作区地址无效");
  auto token = read_workspace_token(keys);
  if (!token) return token.take_error();

  net::HttpRequest request;
  request.method = std::string(method);
  request.url = target->serialize();
  request.headers = {{"Authorization", "Bearer " + token.value()}, {"Cache-Control", "no-store"}};
  request.timeout = kRequestTimeout;
  request.max_reply_bytes = kMaxReplyBytes;
  auto reply = net::perform(request);
  if (!reply) {
    switch (reply.error().kind) {
      case net::HttpFailure::Setup: return make_error("无法初始化 Murla 工作区连接");
      case net::HttpFailure::Transport: return make_error("无法连接 Murla 工作区");
      case net::HttpFailure::TooLarge: return make_error("Murla 工作区响应超过大小上限");
      case net::HttpFailure::BodyRead: return make_error("无法读取 Murla 工作区响应");
    }
  }
  // The status is checked before the body is parsed, so an HTML error page is reported by its HTTP
  // status and not as malformed JSON.
  if (reply->status < 200 || reply->status > 299) {
    return make_error("Murla 工作区请求失败: HTTP " + net::status_with_reason(reply->status));
  }
  auto json = parse_json(reply->body);
  if (!json) return make_error("Murla 工作区响应格式无效");
  return std::move(*json);
}

}  // namespace murla::commands::keychain
