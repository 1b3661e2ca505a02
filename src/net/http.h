#pragma once
// The one HTTP client of the native side, on libcurl. Every request is built
// afresh with the application's user agent, its own time-out and reply cap,
// proxies taken from the environment (http_proxy, https_proxy, no_proxy),
// loopback addresses never sent through a proxy, and redirects never
// followed: a 3xx answer is handed back as its status.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/version.h"

namespace murla::net {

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

// A 2xx answer handed over as it arrives instead of being kept: first its
// head, then its body piece by piece. Either callback stops the transfer by
// answering false.
struct HttpStreamHandler {
  // The status and the declared content length (none when not declared).
  std::function<bool(int status, std::optional<std::uint64_t> declared_length)> on_head;
  std::function<bool(std::span<const std::uint8_t> piece)> on_piece;
};

// Sends the request and streams a 2xx answer to `handler`; the request's
// reply cap does not apply (the handler keeps its own). An answer outside
// 200..299 is a response with its status, the handler not called. A transfer
// the handler stopped ends as a BodyRead failure (the handler knows why).
Result<HttpResponse, HttpError> perform_streaming(const HttpRequest& request, const HttpStreamHandler& handler);

// "401 Unauthorized": the status code and its standard reason phrase, or the
// code alone when it has none.
std::string status_with_reason(int status);

// The value of CURLOPT_NOPROXY for a request: the environment's no_proxy list
// with the loopback names added ("*" stays "*").
std::string no_proxy_list(std::optional<std::string_view> environment);

}  // namespace murla::net
