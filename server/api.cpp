#include "server/api.h"

#include <functional>
#include <optional>
#include <utility>

#include "base/logging.h"

namespace murla::server {
namespace {

constexpr std::string_view kTarget = "murla::server";

HttpResponse no_credential() { return error_reply(401, "unauthorized", "a valid workspace credential is required"); }

bool is_administration(Access access) {
  return access == Access::Administrator || access == Access::AdministratorChallenge;
}

// Logs an administrator's request with the status it was answered with; an
// answer that comes later (a provider test) is logged when it comes.
HttpResponse logged_administration(const HttpRequest& request, HttpResponse response) {
  auto note = [method = request.method, path = request.path(), from = request.remote_address](int status) {
    log::info(kTarget, "administrator {} {} from {}: {}", method, path, from, status);
  };
  if (!response.deferred) {
    note(response.status);
    return response;
  }
  response.deferred = [start = std::move(response.deferred), note](std::function<void(HttpResponse)> send) {
    start([send = std::move(send), note](HttpResponse answer) {
      note(answer.status);
      send(std::move(answer));
    });
  };
  return response;
}

// Who may call the path: its rows' access, the administrator's for a path
// under the administration that is no row's (its caller is checked before it
// learns that there is no such endpoint); none for any other path.
std::optional<Access> access_of(const RouteLookup<WorkspaceHandlers>& found, std::string_view path) {
  if (found.first != nullptr) return found.first->access;
  if (path.starts_with(kAdministrationPrefix)) return Access::Administrator;
  return std::nullopt;
}

}  // namespace

WorkspaceApi::WorkspaceApi(ApiConfig config, WorkspaceStore& store, RecognitionService& recognition)
    : origins_(config.allowed_origins, config.allowed_hosts), handlers_(std::move(config), store, recognition) {}

HttpResponse WorkspaceApi::too_large(const HttpRequest& request) {
  HttpResponse response = error_reply(413, "payload_too_large", "the request body is too large");
  origins_.add_cors(request, response);
  return response;
}

std::optional<HttpResponse> WorkspaceApi::administration_gate(Access access, const HttpRequest& request) {
  if (request.administrator) return std::nullopt;
  if (access == Access::Administrator) return handlers_.admin_gate(request);
  if (access == Access::AdministratorChallenge) return handlers_.administration_refusal(request);
  return std::nullopt;
}

std::variant<std::size_t, HttpResponse> WorkspaceApi::admit(HttpRequest& head, bool body_follows) {
  if (auto refused = origins_.refuse_origin_or_host(head)) return *refused;
  if (head.method == "OPTIONS") return kSmallBodyLimit;
  const std::string path = head.path();
  const auto found = find_route(workspace_routes(), head.method, path);
  const auto path_access = access_of(found, path);
  if (!path_access) return kSmallBodyLimit;
  auto refuse = [&](HttpResponse response) -> std::variant<std::size_t, HttpResponse> {
    origins_.add_cors(head, response);
    return response;
  };
  switch (const Access access = *path_access) {
    case Access::Anyone:
    case Access::StreamTicket:  // the ticket is checked with the upgrade
      break;
    case Access::Member:
      head.credential = handlers_.bearer(head);
      // Without a body the endpoint answers as it would (405 for another method).
      if (!head.credential && body_follows) return refuse(no_credential());
      break;
    case Access::Administrator:
    case Access::AdministratorChallenge:
      if (auto refused = administration_gate(access, head)) return refuse(std::move(*refused));
      head.administrator = access == Access::Administrator;
      break;
    case Access::ControlToken:
      // The test control's rows are served, and their token checked, before
      // a request reaches this router.
      return refuse(error_reply(401, "unauthorized", "the control token is required"));
  }
  return found.route != nullptr ? found.route->body_limit : kSmallBodyLimit;
}

HttpResponse WorkspaceApi::handle(const HttpRequest& request) {
  if (auto refused = origins_.refuse_origin_or_host(request)) return *refused;
  if (request.method == "OPTIONS") return origins_.preflight(request);
  HttpResponse response = route(request);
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
  const auto found = find_route(workspace_routes(), request.method, path);
  const auto path_access = access_of(found, path);
  if (!path_access) return error_reply(404, "not_found", "no such endpoint");
  const Access access = *path_access;
  // The administration checks its caller before it says anything about the
  // endpoint, even that it takes another method.
  if (auto refused = administration_gate(access, request)) return std::move(*refused);
  auto answer = [&](HttpResponse response) {
    return is_administration(access) ? logged_administration(request, std::move(response)) : response;
  };
  if (found.first == nullptr) return answer(error_reply(404, "not_found", "no such endpoint"));
  if (found.route == nullptr) return answer(method_not_allowed(found.allow));
  const RouteCall call{request, found.arg};
  if (access == Access::ControlToken) return error_reply(401, "unauthorized", "the control token is required");
  if (access != Access::Member) return answer(found.route->handle(handlers_, call));
  const auto member = handlers_.bearer(request);
  if (!member) return no_credential();
  return found.route->handle_member(handlers_, call, *member);
}

std::variant<StreamGrant, HttpResponse> WorkspaceApi::authorize_stream(const HttpRequest& request) {
  if (auto refused = origins_.refuse_origin_or_host(request)) return *refused;
  return handlers_.redeem_stream_ticket(request, StreamGrant{});
}

}  // namespace murla::server
