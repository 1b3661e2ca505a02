#pragma once
// The shape of the server's route tables: one row per method and path, with
// who may call it, how large a body it takes and the function that answers.
// The workspace's endpoints are the rows of routes.h, the test control's
// those of control_api.h; a new endpoint is one row and its handler.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "server/http_message.h"

namespace murla::server {

// Who may call an endpoint.
enum class Access {
  Anyone,  // no credential
  // A member's bearer token. A body without one is refused from the header;
  // without a body the endpoint answers, 405 for another method first.
  Member,
  // The administrator's Basic credentials or a proof against a challenge;
  // checked before anything else, and refused for requests from other sites.
  Administrator,
  // The administrator's challenge: no credentials, but refused where
  // administration is off or for requests from other sites.
  AdministratorChallenge,
  // The streaming upgrade, admitted by its one-use stream ticket.
  StreamTicket,
  // The test control's token (only when the server was started with one).
  ControlToken,
};

// What the largest bodies are: a request that the row does not admit
// (another method, no such path, a preflight) may send the small one.
inline constexpr std::size_t kSmallBodyLimit = std::size_t{16} * 1024;  // an enrollment is well under 1 KiB
inline constexpr std::size_t kDefaultBodyLimit = std::size_t{4} * 1024 * 1024;
inline constexpr std::size_t kFeedbackBodyLimit = std::size_t{32} * 1024 * 1024;

// One request as its handler receives it.
struct RouteCall {
  const HttpRequest& request;
  // The path's "{id}" segment percent-decoded (empty when it is not valid
  // percent-encoding, which no endpoint takes as an id), or what a final
  // "*" matched, as sent.
  std::string arg;
};

// Never defined: a row whose handler does not fit its access calls it, so
// that its table does not compile.
void route_handler_does_not_fit_its_access();

template <class Service>
struct Route {
  using Handler = HttpResponse (*)(Service& service, const RouteCall& call);
  // The handler of a Member row, called with the caller's credential.
  using MemberHandler = HttpResponse (*)(Service& service, const RouteCall& call, const Credential& member);

  consteval Route(std::string_view row_method, std::string_view row_path, Access row_access, std::size_t row_limit,
                  Handler handler)
      : method(row_method), path(row_path), access(row_access), body_limit(row_limit), handle(handler) {
    if (access == Access::Member) route_handler_does_not_fit_its_access();
  }
  consteval Route(std::string_view row_method, std::string_view row_path, Access row_access, std::size_t row_limit,
                  MemberHandler handler)
      : method(row_method), path(row_path), access(row_access), body_limit(row_limit), handle_member(handler) {
    if (access != Access::Member) route_handler_does_not_fit_its_access();
  }

  std::string_view method;
  // Literal but for one "{id}" (a path segment) or a final "*" (the rest).
  std::string_view path;
  Access access;
  std::size_t body_limit;
  // One of the two, as the access says.
  Handler handle = nullptr;
  MemberHandler handle_member = nullptr;
};

// What "{id}" or "*" of `pattern` matched in `path` ("" when the pattern has
// neither); none when the path is not the pattern's.
std::optional<std::string> match_route_path(std::string_view pattern, std::string_view path);

template <class Service>
struct RouteLookup {
  const Route<Service>* route = nullptr;  // the row of the method and path
  // The first row of the path, whatever its method; null when there is no
  // such endpoint. All rows of a path have the same access.
  const Route<Service>* first = nullptr;
  std::string allow;  // the path's methods, for the Allow header of a 405
  std::string arg;    // what the pattern matched, for the handler
};

template <class Service>
RouteLookup<Service> find_route(std::span<const Route<Service>> routes, std::string_view method,
                                std::string_view path) {
  RouteLookup<Service> found;
  for (const Route<Service>& row : routes) {
    auto arg = match_route_path(row.path, path);
    if (!arg) continue;
    if (found.first == nullptr) found.first = &row;
    if ((", " + found.allow + ", ").find(", " + std::string(row.method) + ", ") == std::string::npos) {
      if (!found.allow.empty()) found.allow += ", ";
      found.allow += row.method;
    }
    if (found.route == nullptr && row.method == method) {
      found.route = &row;
      found.arg = std::move(*arg);
    }
  }
  return found;
}

// 405 naming the methods the path takes.
HttpResponse method_not_allowed(const std::string& allow);

}  // namespace murla::server
