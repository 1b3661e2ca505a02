#include "server/api.h"

#include <algorithm>

#include "base/text.h"

namespace murla::server {
namespace {

constexpr std::string_view kUpdatePrefix = "/api/desktop-updates/macos/arm64/";
constexpr std::string_view kTranscriptPrefix = "/api/v1/transcript-sessions/";
constexpr std::string_view kFeedbackPrefix = "/api/v1/feedback/tickets/";
constexpr std::string_view kAdminPrefix = "/api/v1/admin/";
constexpr std::string_view kControlPrefix = ControlApi::kPrefix;
constexpr std::size_t kDefaultBodyLimit = std::size_t{4} * 1024 * 1024;
constexpr std::size_t kFeedbackBodyLimit = std::size_t{32} * 1024 * 1024;
// What a request without a valid credential may send (an enrollment is well
// under a kilobyte).
constexpr std::size_t kAnonymousBodyLimit = std::size_t{16} * 1024;

}  // namespace

WorkspaceApi::WorkspaceApi(ApiConfig config, WorkspaceStore& store, RecognitionService& recognition,
                           ControlState* control, ScriptBook* scripts)
    : origins_(config.allowed_origins, config.allowed_hosts), handlers_(std::move(config), store, recognition) {
  if (control != nullptr) control_.emplace(*control, scripts, store);
}

std::size_t WorkspaceApi::body_limit(std::string_view method, std::string_view path) const {
  if (method == "POST" && path == "/api/v1/feedback/tickets") return kFeedbackBodyLimit;
  return kDefaultBodyLimit;
}

HttpResponse WorkspaceApi::too_large(const HttpRequest& request) {
  HttpResponse response = error_reply(413, "payload_too_large", "the request body is too large");
  origins_.add_cors(request, response);
  return response;
}

std::variant<std::size_t, HttpResponse> WorkspaceApi::admit(HttpRequest& head, bool body_follows) {
  const std::string path = head.path();
  auto refuse = [&](HttpResponse response) -> std::variant<std::size_t, HttpResponse> {
    record(head);
    origins_.add_cors(head, response);
    return response;
  };
  if (auto refused = origins_.refuse_origin_or_host(head)) {
    record(head);
    return *refused;
  }
  if (head.method == "OPTIONS") return kAnonymousBodyLimit;
  if (control_ && path.starts_with(kControlPrefix)) {
    if (!control_->token_matches(head)) {
      return refuse(error_reply(401, "unauthorized", "the control token is required"));
    }
    return kDefaultBodyLimit;
  }
  if (path.starts_with(kAdminPrefix)) {
    if (auto refused = handlers_.admin_gate(head)) return refuse(std::move(*refused));
    head.administrator = true;
    return body_limit(head.method, path);
  }
  head.credential = handlers_.bearer(head);
  if (head.credential) return body_limit(head.method, path);
  const bool needs_bearer = path == "/api/v1/workspace/stream-ticket" || path == "/api/v1/workspace/status" ||
                            path.starts_with(kTranscriptPrefix) || path == "/api/v1/feedback/tickets" ||
                            path.starts_with(kFeedbackPrefix);
  // Without a body the endpoint answers as it would (405 for another method).
  if (needs_bearer && body_follows) {
    return refuse(error_reply(401, "unauthorized", "a valid workspace credential is required"));
  }
  return kAnonymousBodyLimit;
}

void WorkspaceApi::record(const HttpRequest& request) {
  if (control_) control_->record(request);
}

HttpResponse WorkspaceApi::handle(const HttpRequest& request) {
  record(request);
  if (auto refused = origins_.refuse_origin_or_host(request)) return *refused;
  const std::string path = request.path();

  if (request.method == "OPTIONS") return origins_.preflight(request);

  if (control_ && path.starts_with(kControlPrefix)) return control_->route(request, path);

  int delay_ms = 0;
  std::optional<HttpRequest> partial;
  if (control_) {
    if (auto answer = control_->apply_fault(request, path, delay_ms, partial)) {
      origins_.add_cors(request, *answer);
      return std::move(*answer);
    }
  }
  HttpResponse response = route(partial ? *partial : request);
  response.delay_ms = std::max(response.delay_ms, delay_ms);
  if (response.deferred) {
    // The answer that comes later carries the same CORS headers.
    auto start = std::move(response.deferred);
    response.deferred = [this, request, start = std::move(start)](std::function<void(HttpResponse)> send) {
      start([this, request, send = std::move(send)](HttpResponse answer) {
        origins_.add_cors(request, answer);
        send(std::move(answer));
      });
    };
    return response;
  }
  origins_.add_cors(request, response);
  return response;
}

HttpResponse WorkspaceApi::route(const HttpRequest& request) {
  const std::string path = request.path();
  const std::string& m = request.method;
  auto only = [&](std::string_view method, auto&& handler) -> HttpResponse {
    if (m != method) {
      HttpResponse response = error_reply(405, "method_not_allowed", "method not allowed");
      response.headers.emplace_back("Allow", std::string(method));
      return response;
    }
    return handler();
  };

  if (path == "/healthz") {
    return only("GET", [&] { return handlers_.health(); });
  }
  if (path == "/api/v1/enrollment/exchange") return only("POST", [&] { return handlers_.enroll(request); });
  if (path == "/api/v1/workspace/stream-ticket") return only("POST", [&] { return handlers_.stream_ticket(request); });
  if (path == "/api/v1/workspace/status") return only("GET", [&] { return handlers_.workspace_status(request); });
  if (path == kStreamPath) return error_reply(426, "upgrade_required", "this path takes WebSocket connections");
  if (path.starts_with(kTranscriptPrefix)) {
    const std::string rest = path.substr(kTranscriptPrefix.size());
    const auto slash = rest.find('/');
    const auto id = percent_decode_strict(rest.substr(0, slash));
    if (!id) return error_reply(400, "invalid_session_id", "the session id is not valid");
    if (slash == std::string::npos)
      return only("DELETE", [&] { return handlers_.delete_transcript_session(request, *id); });
    if (rest.substr(slash) == "/events") return only("POST", [&] { return handlers_.transcript_events(request, *id); });
  }
  if (path == "/api/v1/feedback/tickets") return only("POST", [&] { return handlers_.create_feedback(request); });
  if (path.starts_with(kFeedbackPrefix)) {
    const std::string rest = path.substr(kFeedbackPrefix.size());
    const auto slash = rest.find('/');
    const auto id = percent_decode_strict(rest.substr(0, slash));
    if (!id) return error_reply(404, "ticket_not_found", "no such feedback ticket");
    if (slash == std::string::npos) return only("GET", [&] { return handlers_.feedback_status(request, *id, false); });
    if (rest.substr(slash) == "/withdraw")
      return only("POST", [&] { return handlers_.feedback_status(request, *id, true); });
  }
  if (path.starts_with(kUpdatePrefix)) {
    const std::string name = path.substr(kUpdatePrefix.size());
    if (name == "manifest") return only("GET", [&] { return handlers_.update_manifest(); });
    return only("GET", [&] { return handlers_.update_image(name); });
  }
  if (path.starts_with(kAdminPrefix)) return handlers_.admin(request, path.substr(kAdminPrefix.size()));
  return error_reply(404, "not_found", "no such endpoint");
}

std::variant<StreamGrant, HttpResponse> WorkspaceApi::authorize_stream(const HttpRequest& request) {
  record(request);
  if (auto refused = origins_.refuse_origin_or_host(request)) return *refused;
  StreamGrant grant;
  if (control_) {
    if (auto answer = control_->stream_fault(request, kStreamPath, grant)) return std::move(*answer);
  }
  return handlers_.redeem_stream_ticket(request, std::move(grant));
}

}  // namespace murla::server
