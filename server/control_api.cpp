/*
 * Wraps the router so that each exchange can be logged, altered or answered before the router sees
 * it. admit() checks the token of control requests before a body is read; handle() logs the
 * request, applies the cross-origin rules, and then turns to the control table, a matching fault
 * or the router. authorize_stream() follows the same order for upgrades and carries the remaining
 * fault settings on the grant. The endpoints and the wrapper share one ControlState, so a fault
 * posted through the table acts on later requests that match it.
 */
#include "server/control_api.h"

#include <algorithm>

#include "base/clock.h"
#include "base/text.h"
#include "server/secrets.h"

namespace murla::server {
namespace {

// The request with only the first `keep` events of its batch, as if the
// rest had not arrived; a body that is not a batch stays as it is.
HttpRequest with_events_kept(const HttpRequest& request, int keep) {
  // Works on a copy, since the caller's request is const and its log entry has already been made
  // from the full batch.
  HttpRequest kept = request;
  auto body = parse_json(request.body);
  if (!body || !body->is_object() || !body->contains("events") || !(*body)["events"].is_array()) return kept;
  Json& events = (*body)["events"];
  // `keep` must not be negative, because the cast would turn it into a huge size; handle() calls
  // this only for values from 0 up. With 5 events and a `keep` of 2, the last 3 are erased; with a
  // `keep` of 0 the batch becomes empty.
  if (events.size() > static_cast<std::size_t>(keep)) {
    events.erase(events.begin() + keep, events.end());
  }
  kept.body = compact_json(*body);
  return kept;
}

// The body with the providers' keys replaced, as the request log keeps it:
// a provider key never reaches the diagnostic output.
std::string without_api_keys(const std::string& body) {
  // Most bodies name no key and are returned here unparsed, with their exact bytes.
  if (body.find("api_key") == std::string::npos) return body;
  auto parsed = parse_json(body);
  // The text names a key but has no object structure in which to find it, so the whole body gives
  // way to a placeholder.
  if (!parsed || !parsed->is_object()) return "<a body naming api_key, not kept>";
  // Covers keys one level down, as in {"x": {"api_key": "k"}}. An empty string there stays, so the
  // log still shows that the key was sent blank.
  for (auto& [name, value] : parsed->items()) {
    if (value.is_object() && value.contains("api_key") && value["api_key"].is_string() &&
        !value["api_key"].get<std::string>().empty()) {
      value["api_key"] = "<redacted>";
    }
  }
  // At the top level the value is replaced whatever its type, even when empty.
  if (parsed->contains("api_key")) (*parsed)["api_key"] = "<redacted>";
  return compact_json(*parsed);
}

// The request body as JSON, an empty one as {}.
std::optional<Json> body_of(const HttpRequest& request) {
  // With {} for an empty body, a POST that sends nothing gets the "expected ..." message of the
  // state's own check instead of failing as unreadable JSON.
  return parse_json(request.body.empty() ? "{}" : request.body);
}

HttpResponse ok() { return json_reply(200, Json{{"ok", true}}); }

// Whether the fault answers instead of the endpoint; one that does not only
// delays the endpoint's answer or keeps part of its batch.
bool answers(const Fault& fault) {
  // Must name the same cases that fault_answer() tells apart: a fault let through with none of
  // them set would be answered there with status 0.
  return fault.drop || !fault.redirect.empty() || fault.oversize_bytes > 0 || fault.status != 0;
}

// The answer of a fault that answers, without CORS headers.
HttpResponse fault_answer(const Fault& fault) {
  // When a fault sets several kinds of answer, the first branch wins: drop, then redirect, then
  // oversize, then status. The delay applies to all of them.
  HttpResponse response;
  if (fault.drop) {
    response.drop = true;
  } else if (!fault.redirect.empty()) {
    response.status = 302;
    response.headers.emplace_back("Location", fault.redirect);
  } else if (fault.oversize_bytes > 0) {
    response.headers.emplace_back("Content-Type", "application/json");
    const auto n = static_cast<std::size_t>(fault.oversize_bytes);
    // The wrapper around the filler takes 10 bytes, 8 before and 2 after, so the body comes to
    // exactly n: for n = 12 it holds two x's. Below 12 it is n spaces.
    response.body = n >= 12 ? "{\"pad\":\"" + std::string(n - 10, 'x') + "\"}" : std::string(n, ' ');
    response.chunked = fault.chunked;
  } else {
    response.status = fault.status;
    response.headers.emplace_back("Content-Type", fault.content_type);
    response.body = fault.body;
    response.chunked = fault.chunked;
  }
  response.delay_ms = fault.delay_ms;
  return response;
}

bool token_matches(const ControlState& state, const HttpRequest& request) {
  return state.token_matches(request.header("X-Murla-Control-Token"));
}

HttpResponse no_token() { return error_reply(401, "unauthorized", "the control token is required"); }

using E = ControlEndpoints;
using C = RouteCall;
// The rows state their access for the table's sake; the token itself is checked in admit() and
// again in route().
constexpr Access kToken = Access::ControlToken;

constexpr Route<E> kControlRoutes[] = {
    {"POST", "/__control/faults", kToken, kDefaultBodyLimit, [](E& e, const C& c) { return e.set_faults(c.request); }},
    {"DELETE", "/__control/faults", kToken, kDefaultBodyLimit, [](E& e, const C&) { return e.clear_faults(); }},
    {"POST", "/__control/scripts", kToken, kDefaultBodyLimit,
     [](E& e, const C& c) { return e.set_scripts(c.request); }},
    {"GET", "/__control/requests", kToken, kDefaultBodyLimit, [](E& e, const C&) { return e.requests(); }},
    {"DELETE", "/__control/requests", kToken, kDefaultBodyLimit, [](E& e, const C&) { return e.clear_requests(); }},
    {"GET", "/__control/audio", kToken, kDefaultBodyLimit, [](E& e, const C&) { return e.audio(); }},
    {"DELETE", "/__control/audio", kToken, kDefaultBodyLimit, [](E& e, const C&) { return e.clear_audio(); }},
    {"GET", "/__control/transcripts/{id}", kToken, kDefaultBodyLimit,
     [](E& e, const C& c) { return e.transcript(c.arg); }},
};

}  // namespace

std::span<const Route<ControlEndpoints>> control_routes() { return kControlRoutes; }

// Unreadable JSON and a rejected fault both give 400, the latter with the text of the state's
// error. In either case the faults set before remain.
HttpResponse ControlEndpoints::set_faults(const HttpRequest& request) {
  const auto body = body_of(request);
  if (!body) return error_reply(400, "invalid_request", "POST {\"faults\": [...]} or DELETE");
  if (auto set = state_.set_faults(*body); !set) return error_reply(400, "invalid_request", set.error().text);
  return ok();
}

HttpResponse ControlEndpoints::clear_faults() {
  state_.clear_faults();
  return ok();
}

HttpResponse ControlEndpoints::set_scripts(const HttpRequest& request) {
  // The pointer is null when there is no script book to fill, so this comes before any look at the
  // body. Without it, set() below would be called through a null pointer.
  if (!scripts_) return error_reply(409, "not_scripted", "the server does not run the scripted recognizer");
  const auto body = body_of(request);
  if (!body) return error_reply(400, "invalid_request", "POST {\"scripts\": [...]}");
  auto scripts = parse_scripts(*body);
  if (!scripts) return error_reply(400, "invalid_request", scripts.error().text);
  scripts_->set(std::move(*scripts));
  return ok();
}

HttpResponse ControlEndpoints::requests() { return json_reply(200, state_.requests_json()); }

HttpResponse ControlEndpoints::clear_requests() {
  state_.clear_requests();
  return ok();
}

HttpResponse ControlEndpoints::audio() { return json_reply(200, state_.audio_json()); }

HttpResponse ControlEndpoints::clear_audio() {
  state_.clear_audio();
  return ok();
}

// Events and state come from two separate store calls, and a failure of either one answers the
// whole request. Offsets that are not set, and a session without a state, appear as null, so the
// keys are present in every reply.
HttpResponse ControlEndpoints::transcript(const std::string& session_id) {
  auto events = store_.transcript_events(session_id);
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
  auto state = store_.transcript_session_state(session_id);
  if (!state) return store_failure(state.error());
  return json_reply(200, Json{{"events", list}, {"state", *state ? Json(**state) : Json(nullptr)}});
}

// False does not produce a refusal here. The callers hand such a request to the router, which
// repeats the check and writes the refusal or the preflight answer itself.
bool ControlApi::passes_origins(const HttpRequest& request) const {
  return request.method != "OPTIONS" && !api_.origins().refuse_origin_or_host(request);
}

void ControlApi::record(const HttpRequest& request) {
  // Leaving control requests out keeps a test's own polling from filling the log and pushing out
  // the requests it wants to see.
  if (request.target.starts_with(kPrefix)) return;
  RecordedRequest r;
  r.method = request.method;
  r.target = request.target;
  for (const auto& [name, value] : request.headers) {
    // Names are lowered so that the two comparisons below work for any spelling, and readers of
    // the log can look headers up by one form.
    const std::string key = ascii_lower(name);
    r.headers.emplace_back(key, key == "authorization"            ? redact_authorization(value)
                                : key == "sec-websocket-protocol" ? redact_subprotocols(value)
                                                                  : value);
  }
  // Provider keys are replaced first, so the size limit and the invite code step in redact_body()
  // see a body already without them.
  r.body = redact_body(without_api_keys(request.body));
  r.at_ms = now_ms();
  state_.record_request(std::move(r));
}

// A control path that no row matches is still admitted with a small body once the token is right;
// route() then answers 404 or 405. Faults are not consulted at this stage, so a request refused
// here spends none of their uses.
std::variant<std::size_t, HttpResponse> ControlApi::admit(HttpRequest& head, bool body_follows) {
  if (head.path().starts_with(kPrefix) && passes_origins(head)) {
    if (!token_matches(state_, head)) {
      HttpResponse refused = no_token();
      api_.origins().add_cors(head, refused);
      return refused;
    }
    const auto found = find_route(control_routes(), head.method, head.path());
    return found.route != nullptr ? found.route->body_limit : kSmallBodyLimit;
  }
  auto admitted = api_.admit(head, body_follows);
  // Admitted requests are logged by handle(), so logging only the refused ones here avoids a
  // second entry.
  if (std::holds_alternative<HttpResponse>(admitted)) record(head);
  return admitted;
}

// The order matters: the entry is made before a fault can drop or shorten the request, and the
// cross-origin check precedes take_fault(), so a preflight or a refused origin does not use up a
// fault meant for the real request.
HttpResponse ControlApi::handle(const HttpRequest& request) {
  record(request);
  if (!passes_origins(request)) return api_.handle(request);
  const std::string path = request.path();
  if (path.starts_with(kPrefix)) return route(request);
  const auto fault = state_.take_fault(request.method, path);
  if (!fault) return api_.handle(request);
  if (answers(*fault)) {
    HttpResponse response = fault_answer(*fault);
    // fault_answer() knows nothing of the origin, and without these headers a browser page on
    // another origin could not read the injected status.
    api_.origins().add_cors(request, response);
    return response;
  }
  // Only a delay: the endpoint answers after it.
  HttpResponse response =
      fault->accept_events >= 0 ? api_.handle(with_events_kept(request, fault->accept_events)) : api_.handle(request);
  // The longer delay wins and the two are not added: 500 ms from the endpoint and 200 ms from the
  // fault give 500 ms.
  response.delay_ms = std::max(response.delay_ms, fault->delay_ms);
  return response;
}

std::variant<StreamGrant, HttpResponse> ControlApi::authorize_stream(const HttpRequest& request) {
  record(request);
  if (api_.origins().refuse_origin_or_host(request)) return api_.authorize_stream(request);
  const auto fault = state_.take_fault(request.method, request.path());
  // The fault is looked at before the router redeems the stream ticket, so a refusal injected here
  // leaves the ticket untouched. An oversize setting does not count as an answer for an upgrade.
  if (fault && (fault->drop || fault->status != 0 || !fault->redirect.empty())) {
    HttpResponse response;
    response.drop = fault->drop;
    // An explicit status takes precedence even with a redirect, so 307 stays 307 here, whereas
    // fault_answer() sends 302 for every redirect.
    response.status = fault->status != 0 ? fault->status : 302;
    if (!fault->redirect.empty()) response.headers.emplace_back("Location", fault->redirect);
    response.body = fault->body;
    response.delay_ms = fault->delay_ms;
    return response;
  }
  auto decision = api_.authorize_stream(request);
  // The settings are noted only on a granted upgrade. If the router refuses it, its reply goes out
  // unchanged, though the fault has already spent a use.
  if (auto* grant = std::get_if<StreamGrant>(&decision); grant != nullptr && fault) {
    grant->drop_after_ready = fault->drop_after_ready;
    grant->drop_after_meeting_frames = fault->drop_after_meeting_frames;
    grant->delay_ms = fault->delay_ms;
  }
  return decision;
}

HttpResponse ControlApi::route(const HttpRequest& request) {
  // Checked again although admit() did so, so that handle() does not depend on an earlier call. It
  // comes before the lookup, so a caller without the token gets the same 401 for existing and
  // unknown paths.
  if (!token_matches(state_, request)) return no_token();
  const auto found = find_route(control_routes(), request.method, request.path());
  if (found.first == nullptr) return error_reply(404, "not_found", "no such control endpoint");
  if (found.route == nullptr) return method_not_allowed(found.allow);
  return found.route->handle(endpoints_, RouteCall{request, found.arg});
}

}  // namespace murla::server
