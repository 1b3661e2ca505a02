#pragma once
// The trusted backend origin: the one workspace origin that audio and the
// workspace credential go to. It is kept in the protected setting
// "backendBaseUrl" and changes only through the trust dialog (silently for
// loopback origins and the reset).

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/url.h"
#include "platform/services.h"

namespace murla::storage {
class Storage;
}

namespace murla::commands::storage {

// The origin in effect while nothing is stored: the loopback workspace server
// that scripts/run starts, so a first run works without any remote service.
inline constexpr std::string_view kDefaultBackendBaseUrl = "http://127.0.0.1:8765";

inline constexpr std::string_view kTrustDialogTitle = "信任 Murla 团队服务器";
inline constexpr std::string_view kTrustConfirmLabel = "信任并连接";
inline constexpr std::string_view kTrustCancelLabel = "取消";
inline constexpr std::string_view kTrustNeedsDialogError = "远程 Murla API 必须由用户在原生对话框中确认";
inline constexpr std::string_view kTrustCancelledError = "用户取消了团队服务器信任确认";

// "localhost", "127.0.0.1" and "[::1]" (host names in lower case).
bool is_loopback_host(std::string_view host);
// Plain http to a loopback host.
bool is_loopback_origin(const net::Url& url);
// Public AI-model vendors' API hosts and cloud AI service domains: equal to
// an entry of the host list or ending with one of the suffixes, compared in
// lower case and without the root dot ("api.openai.com." is blocked too).
bool is_blocked_host(std::string_view host);

// The origin as it is stored: trimmed, parsed, checked (loopback, blocked
// hosts, HTTPS, no credentials, path, query or fragment) and serialised
// without trailing "/"; the error is the first rule it breaks.
Result<std::string> normalize_trusted_backend_url(std::string_view text);

// The first steps of the trust command: the normalised origin, and whether the
// user must still confirm it. Already stored or loopback: answered (a loopback
// origin is stored here); remote and not interactive: refused.
struct TrustStep {
  std::string origin;
  bool needs_dialog = false;
};
Result<TrustStep> begin_trust(murla::storage::Storage& store, std::string_view value, bool interactive);

// The warning dialog that asks the user to trust `origin`.
platform::MessageDialogRequest trust_dialog(std::string_view origin);

// The user's answer (the pressed label; nullopt when the dialog was dismissed
// or could not be shown): the confirm label stores the origin and answers it;
// anything else is the cancellation text.
Result<std::string> finish_trust(murla::storage::Storage& store, const std::string& origin,
                                 const std::optional<std::string>& pressed);

// Stores the built-in default origin and answers it.
Result<std::string> reset_trusted_backend_url(murla::storage::Storage& store);

// The stored origin (a JSON string, trailing "/" removed) or the built-in default.
std::string trusted_origin_text(murla::storage::Storage& store);

}  // namespace murla::commands::storage
