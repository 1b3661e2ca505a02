/*
 * Compares a request's Origin and Host headers with two configured lists, then refuses the request
 * or adds CORS headers to its reply. A request without an Origin passes the origin test, and an
 * empty host list turns the host test off. The refusal check has to run before preflight, which
 * itself tests only that the two preflight headers are present.
 */
#include "server/cross_origin.h"

#include <algorithm>

#include "base/text.h"

namespace murla::server {

void CrossOrigin::add_cors(const HttpRequest& request, HttpResponse& response) const {
  const std::string origin = request.header("Origin");
  if (origin.empty()) return;
  if (std::find(allowed_origins_.begin(), allowed_origins_.end(), origin) == allowed_origins_.end()) {
    return;
  }
  response.headers.emplace_back("Access-Control-Allow-Origin", origin);
  // The reply depends on Origin, so a cache must not hand it to another origin.
  response.headers.emplace_back("Vary", "Origin");
}

std::optional<HttpResponse> CrossOrigin::refuse_origin_or_host(const HttpRequest& request) const {
  const std::string origin = request.header("Origin");
  if (!origin.empty() &&
      std::find(allowed_origins_.begin(), allowed_origins_.end(), origin) == allowed_origins_.end()) {
    return error_reply(403, "origin_not_allowed", "requests from this origin are not allowed");
  }
  if (!allowed_hosts_.empty()) {
    // A loopback listener answers only requests addressed to loopback, so a
    // web page whose name was re-pointed at this machine cannot reach it.
    std::string host = ascii_lower(request.header("Host"));
    // A bracketed IPv6 host keeps its brackets and loses its port: "[::1]:8080" becomes "[::1]".
    // Without this branch the cut at the first colon would leave "[".
    if (host.starts_with("[")) {
      host = host.substr(0, host.find(']') + 1);
    } else {
      host = host.substr(0, host.find(':'));
    }
    if (std::find(allowed_hosts_.begin(), allowed_hosts_.end(), host) == allowed_hosts_.end()) {
      return error_reply(421, "host_not_allowed", "this server answers only loopback addresses");
    }
  }
  return std::nullopt;
}

HttpResponse CrossOrigin::preflight(const HttpRequest& request) const {
  // From the app's own pages: other origins were refused before.
  if (request.header("Origin").empty() || request.header("Access-Control-Request-Method").empty()) {
    return error_reply(400, "not_a_preflight", "OPTIONS is answered only as a CORS preflight");
  }
  HttpResponse response;
  response.status = 204;
  add_cors(request, response);
  response.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
  response.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type, Cache-Control");
  response.headers.emplace_back("Access-Control-Max-Age", "600");
  return response;
}

}  // namespace murla::server
