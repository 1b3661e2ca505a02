#pragma once
// The test control surface of the workspace server, present only when it is
// started with a control token: the "/__control/" endpoints (faults, scripts,
// the request and audio logs, stored transcripts), the request log, and the
// faults carried out on the requests they name.

#include <optional>
#include <string>
#include <string_view>

#include "server/control.h"
#include "server/http_message.h"
#include "server/recognizer.h"
#include "server/workspace_store.h"

namespace murla::server {

struct StreamGrant;

class ControlApi {
 public:
  static constexpr std::string_view kPrefix = "/__control/";

  ControlApi(ControlState& state, ScriptBook* scripts, WorkspaceStore& store)
      : state_(state), scripts_(scripts), store_(store) {}

  bool token_matches(const HttpRequest& request) const;
  // A request to "/__control/...".
  HttpResponse route(const HttpRequest& request, const std::string& path);
  // Keeps the request in the log, keys and credentials redacted; control
  // requests are not kept.
  void record(const HttpRequest& request);

  // The fault set for the request, if any. A fault that answers gives the
  // answer (without CORS headers); one that only delays sets `delay_ms`, and
  // one that keeps only the first events of a batch sets `kept`.
  std::optional<HttpResponse> apply_fault(const HttpRequest& request, const std::string& path, int& delay_ms,
                                          std::optional<HttpRequest>& kept);
  // The fault set for the streaming upgrade: an answer that refuses it, or
  // the drops and delay noted on the grant.
  std::optional<HttpResponse> stream_fault(const HttpRequest& request, std::string_view path, StreamGrant& grant);

 private:
  ControlState& state_;
  ScriptBook* scripts_;
  WorkspaceStore& store_;
};

}  // namespace murla::server
