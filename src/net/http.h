#pragma once
// The one HTTP client of the native side, on libcurl. Every request is built
// afresh with the application's user agent, its own time-out and reply cap,
// proxies taken from the environment (http_proxy, https_proxy, no_proxy),
// loopback addresses never sent through a proxy, and redirects never
// followed: a 3xx answer is handed back as its status.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace murla::net {

inline constexpr std::string_view kUserAgent = "Murla/0.0.77";

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", "DELETE", ...
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent as the request body when given; a POST without one sends no body.
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{10000};
  // Replies whose declared length or read body exceed this are refused.
  std::size_t max_reply_bytes = 1048576;
};

struct HttpResponse {
  int status = 0;
  // The body, read only for 2xx answers.
  std::string body;
};

enum class HttpFailure {
  Setup,      // the client could not be built
  Transport,  // no answer: connection, TLS, time-out before the headers
  TooLarge,   // the declared length or the bytes read exceed the cap
  BodyRead,   // the headers came, the body could not be read in full
};

struct HttpError {
  HttpFailure kind = HttpFailure::Transport;
  std::string detail;  // libcurl's description, for the diagnostic log only
  // The answer's status when its headers had arrived (TooLarge, BodyRead),
  // else 0.
  int status = 0;
};

// Sends the request. An answer outside 200..299 is a response with its status
// and an empty body (the body is not read).
Result<HttpResponse, HttpError> perform(const HttpRequest& request);

// "401 Unauthorized": the status code and its standard reason phrase, or the
// code alone when it has none.
std::string status_with_reason(int status);

// The value of CURLOPT_NOPROXY for a request: the environment's no_proxy list
// with the loopback names added ("*" stays "*").
std::string no_proxy_list(std::optional<std::string_view> environment);

}  // namespace murla::net
