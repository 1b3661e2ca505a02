#pragma once
// Every HTTP exchange of the workspace server, independent of the network
// layer: a request in, a reply out. `HttpService` is what the network layer
// serves; `WorkspaceApi` is the router: it applies the cross-origin rules
// (cross_origin.h), finds the request's row in the route table (routes.h),
// admits the caller as the row says and hands the request to its handler
// (handlers.h). The WebSocket upgrade of the streaming path is checked here
// too; the session behind it is StreamSession. The test control wraps the
// router from outside (control_api.h).

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "server/cross_origin.h"
#include "server/handlers.h"
#include "server/http_message.h"
#include "server/recognition_service.h"
#include "server/route_table.h"
#include "server/routes.h"
#include "server/workspace_store.h"

namespace murla::server {

class HttpService {
 public:
  HttpService() = default;
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;
  virtual ~HttpService() = default;

  // Decides from the request line and headers alone, before any body is
  // read: the reply that refuses the request, or the most body bytes it may
  // send. Notes on `head` what it found out about the caller (a member's
  // credential, the administrator).
  virtual std::variant<std::size_t, HttpResponse> admit(HttpRequest& head, bool body_follows) = 0;
  virtual HttpResponse handle(const HttpRequest& request) = 0;
  // The upgrade of the streaming path: a grant, or the reply that refuses it.
  virtual std::variant<StreamGrant, HttpResponse> authorize_stream(const HttpRequest& request) = 0;
  // Answers a request whose body was over the limit, with CORS headers.
  virtual HttpResponse too_large(const HttpRequest& request) = 0;
};

class WorkspaceApi final : public HttpService {
 public:
  WorkspaceApi(ApiConfig config, WorkspaceStore& store, RecognitionService& recognition);

  // Admits the caller as the row of the request's path says: a body may be
  // as large as the row allows, and a request the row does not admit (no
  // such path, another method, a preflight) may send a small one.
  std::variant<std::size_t, HttpResponse> admit(HttpRequest& head, bool body_follows) override;
  HttpResponse handle(const HttpRequest& request) override;
  std::variant<StreamGrant, HttpResponse> authorize_stream(const HttpRequest& request) override;
  HttpResponse too_large(const HttpRequest& request) override;

  const CrossOrigin& origins() const { return origins_; }

  static constexpr std::string_view kStreamProtocol = WorkspaceHandlers::kStreamProtocol;

 private:
  // The administration's refusal of a caller of a row of that access (none
  // for the other accesses, or when the administrator was admitted before).
  std::optional<HttpResponse> administration_gate(Access access, const HttpRequest& request);
  HttpResponse route(const HttpRequest& request);

  CrossOrigin origins_;
  WorkspaceHandlers handlers_;
};

}  // namespace murla::server
