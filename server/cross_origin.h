#pragma once
// The cross-origin rules of the workspace server: which origins and host
// names it answers, the CORS headers of a reply and the preflight answer.

#include <optional>
#include <string>
#include <vector>

#include "server/http_message.h"

namespace murla::server {

class CrossOrigin {
 public:
  // `allowed_hosts` empty accepts any host name (a listener that is not on
  // loopback).
  CrossOrigin(std::vector<std::string> allowed_origins, std::vector<std::string> allowed_hosts)
      : allowed_origins_(std::move(allowed_origins)), allowed_hosts_(std::move(allowed_hosts)) {}

  // The refusal of a request from an origin that is not allowed (403) or to
  // a host name that is not (421); none when it may go on.
  std::optional<HttpResponse> refuse_origin_or_host(const HttpRequest& request) const;
  // Adds the CORS headers for an allowed origin.
  void add_cors(const HttpRequest& request, HttpResponse& response) const;
  // The answer to an OPTIONS request from an allowed origin: a CORS
  // preflight, or 400 when it is none.
  HttpResponse preflight(const HttpRequest& request) const;

 private:
  std::vector<std::string> allowed_origins_;
  std::vector<std::string> allowed_hosts_;
};

}  // namespace murla::server
