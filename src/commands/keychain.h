#pragma once
// The workspace credential in the desktop keyring, and the request rules of
// every native call that carries it: the base URL must be the trusted origin,
// the token is read only then, and the reply is capped and must be JSON.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "net/url.h"

namespace murla::storage {
class Storage;
}
namespace murla::platform::keyring {
class Keyring;
}

namespace murla::commands::keychain {

using platform::keyring::Keyring;

// The keyring item: service "com.murla.desktop", account "workspace-token".
inline constexpr std::string_view service_name = "com.murla.desktop";
inline constexpr std::string_view kWorkspaceTokenAccount = "workspace-token";
inline constexpr std::size_t kMaxWorkspaceTokenBytes = 4096;

// The stored token exactly as stored, or none when there is no item.
Result<std::optional<std::string>> optional_workspace_token(Keyring& keyring);
// The same, with none turned into "团队访问令牌未配置".
Result<std::string> read_workspace_token(Keyring& keyring);
// Writes the item (created, or replaced when present); the error is
// `error_prefix` followed by the keyring's text.
Status write_workspace_token(Keyring& keyring, std::string_view token, std::string_view error_prefix);

// The credential commands' work.
Status set_workspace_token(Keyring& keyring, std::string_view token);
Status delete_workspace_token(Keyring& keyring);
Result<bool> has_workspace_token(Keyring& keyring);

// The parsed base URL when it is an http(s) origin whose scheme, host and
// port equal those of the trusted origin.
Result<net::Url> validated_workspace_base_url(std::string_view base_url, murla::storage::Storage& store);

// One bearer request to the workspace ("GET" or "POST", no body), answered
// with the reply's JSON. The trusted-origin check and the token come before
// any traffic.
Result<Json> workspace_json_request(Keyring& keyring, murla::storage::Storage& store, std::string_view method,
                                    std::string_view base_url, std::string_view path);

}  // namespace murla::commands::keychain
