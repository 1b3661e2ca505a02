#pragma once
// Every HTTP exchange of the workspace server, independent of the network
// layer: a request in, a reply out. This is the router: it admits a request,
// applies the cross-origin rules (cross_origin.h) and the test control's
// faults (control_api.h), and hands the request to its endpoint
// (handlers.h). The WebSocket upgrade of the streaming path is checked here
// too; the session behind it is StreamSession.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "server/control.h"
#include "server/control_api.h"
#include "server/cross_origin.h"
#include "server/handlers.h"
#include "server/http_message.h"
#include "server/recognition_service.h"
#include "server/recognizer.h"
#include "server/workspace_store.h"

namespace murla::server {

class WorkspaceApi {
 public:
  WorkspaceApi(ApiConfig config, WorkspaceStore& store, RecognitionService& recognition, ControlState* control,
               ScriptBook* scripts);

  HttpResponse handle(const HttpRequest& request);
  // The upgrade of "/api/v1/transcription/stream": a grant, or the reply that
  // refuses it.
  std::variant<StreamGrant, HttpResponse> authorize_stream(const HttpRequest& request);
  // Decides from the request line and headers alone, before any body is
  // read: the reply that refuses the request, or the most body bytes it may
  // send. Only a request with a valid credential (member, administrator or
  // control) may send more than a small body, and a body for an endpoint
  // that needs a member credential is refused at once without one. Notes the
  // member credential in `head`.
  std::variant<std::size_t, HttpResponse> admit(HttpRequest& head, bool body_follows);
  // The largest body accepted for the request line (413 above it).
  std::size_t body_limit(std::string_view method, std::string_view path) const;
  // Answers a request whose body was over the limit, with CORS headers.
  HttpResponse too_large(const HttpRequest& request);

  static constexpr std::string_view kStreamPath = "/api/v1/transcription/stream";
  static constexpr std::string_view kStreamProtocol = WorkspaceHandlers::kStreamProtocol;

 private:
  HttpResponse route(const HttpRequest& request);
  void record(const HttpRequest& request);

  CrossOrigin origins_;
  WorkspaceHandlers handlers_;
  std::optional<ControlApi> control_;
};

}  // namespace murla::server
