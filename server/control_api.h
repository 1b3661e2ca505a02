#pragma once
// The test control surface of the workspace server, present only when it is
// started with a control token. It wraps the router from outside: it keeps
// every request in the log (keys and credentials redacted), carries out the
// faults set on the requests they name, and serves its own "/__control/"
// rows (faults, scripts, the request and audio logs, stored transcripts),
// all of them for the control token only.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "server/api.h"
#include "server/control.h"
#include "server/http_message.h"
#include "server/recognizer.h"
#include "server/route_table.h"
#include "server/workspace_store.h"

namespace murla::server {

// The endpoints of the "/__control/" rows.
class ControlEndpoints {
 public:
  ControlEndpoints(ControlState& state, ScriptBook* scripts, WorkspaceStore& store)
      : state_(state), scripts_(scripts), store_(store) {}

  HttpResponse set_faults(const HttpRequest& request);
  HttpResponse clear_faults();
  HttpResponse set_scripts(const HttpRequest& request);
  HttpResponse requests();
  HttpResponse clear_requests();
  HttpResponse audio();
  HttpResponse clear_audio();
  HttpResponse transcript(const std::string& session_id);

 private:
  ControlState& state_;
  ScriptBook* scripts_;
  WorkspaceStore& store_;
};

std::span<const Route<ControlEndpoints>> control_routes();

class ControlApi final : public HttpService {
 public:
  static constexpr std::string_view kPrefix = "/__control/";

  // `api` and the rest outlive this.
  ControlApi(WorkspaceApi& api, ControlState& state, ScriptBook* scripts, WorkspaceStore& store)
      : api_(api), state_(state), endpoints_(state, scripts, store) {}

  // A "/__control/" request needs the control token, whatever its path;
  // any other goes to the router, and is kept in the log when refused.
  std::variant<std::size_t, HttpResponse> admit(HttpRequest& head, bool body_follows) override;
  // Keeps the request in the log and answers a "/__control/" request, or
  // carries out the fault set for the request before (or instead of) the
  // router's answer.
  HttpResponse handle(const HttpRequest& request) override;
  // Keeps the upgrade in the log and carries out the fault set for it: an
  // answer that refuses it, or the drops and delay noted on the grant.
  std::variant<StreamGrant, HttpResponse> authorize_stream(const HttpRequest& request) override;
  HttpResponse too_large(const HttpRequest& request) override { return api_.too_large(request); }

 private:
  // Whether the router's cross-origin rules let the request go on to the
  // control's own checks (a preflight is the router's too).
  bool passes_origins(const HttpRequest& request) const;
  HttpResponse route(const HttpRequest& request);
  // Keeps the request in the log, keys and credentials redacted; control
  // requests are not kept.
  void record(const HttpRequest& request);

  WorkspaceApi& api_;
  ControlState& state_;
  ControlEndpoints endpoints_;
};

}  // namespace murla::server
