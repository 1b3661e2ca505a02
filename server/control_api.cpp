#include "server/control_api.h"

#include "base/clock.h"
#include "base/text.h"
#include "server/api.h"
#include "server/secrets.h"

namespace murla::server {
namespace {

// The request with only the first `keep` events of its batch, as if the
// rest had not arrived; a body that is not a batch stays as it is.
HttpRequest with_events_kept(const HttpRequest& request, int keep) {
  HttpRequest kept = request;
  auto body = parse_json(request.body);
  if (!body || !body->is_object() || !body->contains("events") || !(*body)["events"].is_array()) return kept;
  Json& events = (*body)["events"];
  if (events.size() > static_cast<std::size_t>(keep)) {
    events.erase(events.begin() + keep, events.end());
  }
  kept.body = compact_json(*body);
  return kept;
}

// The body with the providers' keys replaced, as the request log keeps it:
// a provider key never reaches the diagnostic output.
std::string without_api_keys(const std::string& body) {
  if (body.find("api_key") == std::string::npos) return body;
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return "<a body naming api_key, not kept>";
  for (auto& [name, value] : parsed->items()) {
    if (value.is_object() && value.contains("api_key") && value["api_key"].is_string() &&
        !value["api_key"].get<std::string>().empty()) {
      value["api_key"] = "<redacted>";
    }
  }
  if (parsed->contains("api_key")) (*parsed)["api_key"] = "<redacted>";
  return compact_json(*parsed);
}

}  // namespace

bool ControlApi::token_matches(const HttpRequest& request) const {
  return state_.token_matches(request.header("X-Murla-Control-Token"));
}

void ControlApi::record(const HttpRequest& request) {
  if (request.target.starts_with(kPrefix)) return;
  RecordedRequest r;
  r.method = request.method;
  r.target = request.target;
  for (const auto& [name, value] : request.headers) {
    const std::string key = ascii_lower(name);
    r.headers.emplace_back(key, key == "authorization"            ? redact_authorization(value)
                                : key == "sec-websocket-protocol" ? redact_subprotocols(value)
                                                                  : value);
  }
  r.body = redact_body(without_api_keys(request.body));
  r.at_ms = now_ms();
  state_.record_request(std::move(r));
}

std::optional<HttpResponse> ControlApi::apply_fault(const HttpRequest& request, const std::string& path, int& delay_ms,
                                                    std::optional<HttpRequest>& kept) {
  if (auto fault = state_.take_fault(request.method, path)) {
    const bool answers = fault->drop || !fault->redirect.empty() || fault->oversize_bytes > 0 || fault->status != 0;
    HttpResponse response;
    if (!answers) {
      delay_ms = fault->delay_ms;  // only a delay: the endpoint answers after it
      if (fault->accept_events >= 0) kept = with_events_kept(request, fault->accept_events);
    } else if (fault->drop) {
      response.drop = true;
    } else if (!fault->redirect.empty()) {
      response.status = 302;
      response.headers.emplace_back("Location", fault->redirect);
    } else if (fault->oversize_bytes > 0) {
      response.headers.emplace_back("Content-Type", "application/json");
      const auto n = static_cast<std::size_t>(fault->oversize_bytes);
      response.body = n >= 12 ? "{\"pad\":\"" + std::string(n - 10, 'x') + "\"}" : std::string(n, ' ');
      response.chunked = fault->chunked;
    } else if (fault->status != 0) {
      response.status = fault->status;
      response.headers.emplace_back("Content-Type", fault->content_type);
      response.body = fault->body;
      response.chunked = fault->chunked;
    }
    if (answers) {
      response.delay_ms = fault->delay_ms;
      return response;
    }
  }
  return std::nullopt;
}

std::optional<HttpResponse> ControlApi::stream_fault(const HttpRequest& request, std::string_view path,
                                                     StreamGrant& grant) {
  if (auto fault = state_.take_fault(request.method, path)) {
    if (fault->drop || fault->status != 0 || !fault->redirect.empty()) {
      HttpResponse response;
      response.drop = fault->drop;
      response.status = fault->status != 0 ? fault->status : 302;
      if (!fault->redirect.empty()) response.headers.emplace_back("Location", fault->redirect);
      response.body = fault->body;
      response.delay_ms = fault->delay_ms;
      return response;
    }
    grant.drop_after_ready = fault->drop_after_ready;
    grant.drop_after_meeting_frames = fault->drop_after_meeting_frames;
    grant.delay_ms = fault->delay_ms;
  }
  return std::nullopt;
}

HttpResponse ControlApi::route(const HttpRequest& request, const std::string& path) {
  if (!token_matches(request)) {
    return error_reply(401, "unauthorized", "the control token is required");
  }
  const std::string what = path.substr(kPrefix.size());
  const std::string& m = request.method;
  const auto body = parse_json(request.body.empty() ? "{}" : request.body);
  if (what == "faults") {
    if (m == "DELETE") {
      state_.clear_faults();
      return json_reply(200, Json{{"ok", true}});
    }
    if (m != "POST" || !body) return error_reply(400, "invalid_request", "POST {\"faults\": [...]} or DELETE");
    if (auto set = state_.set_faults(*body); !set) return error_reply(400, "invalid_request", set.error().text);
    return json_reply(200, Json{{"ok", true}});
  }
  if (what == "scripts") {
    if (!scripts_) return error_reply(409, "not_scripted", "the server does not run the scripted recognizer");
    if (m != "POST" || !body) return error_reply(400, "invalid_request", "POST {\"scripts\": [...]}");
    auto scripts = parse_scripts(*body);
    if (!scripts) return error_reply(400, "invalid_request", scripts.error().text);
    scripts_->set(std::move(*scripts));
    return json_reply(200, Json{{"ok", true}});
  }
  if (what == "requests") {
    if (m == "DELETE") {
      state_.clear_requests();
      return json_reply(200, Json{{"ok", true}});
    }
    return json_reply(200, state_.requests_json());
  }
  if (what == "audio") {
    if (m == "DELETE") {
      state_.clear_audio();
      return json_reply(200, Json{{"ok", true}});
    }
    return json_reply(200, state_.audio_json());
  }
  if (what.starts_with("transcripts/")) {
    auto events = store_.transcript_events(what.substr(12));
    if (!events) return store_failure(events.error());
    Json list = Json::array();
    for (const TranscriptEvent& e : *events) {
      list.push_back(Json{{"event_id", e.event_id},
                          {"event_seq", e.event_seq},
                          {"event_type", e.event_type},
                          {"revision", e.revision},
                          {"start_offset_ms", e.start_offset_ms ? Json(*e.start_offset_ms) : Json(nullptr)},
                          {"end_offset_ms", e.end_offset_ms ? Json(*e.end_offset_ms) : Json(nullptr)},
                          {"text", e.text},
                          {"created_at", e.created_at}});
    }
    auto state = store_.transcript_session_state(what.substr(12));
    if (!state) return store_failure(state.error());
    return json_reply(200, Json{{"events", list}, {"state", *state ? Json(**state) : Json(nullptr)}});
  }
  return error_reply(404, "not_found", "no such control endpoint");
}

}  // namespace murla::server
