/*
 * Runs one blocking libcurl transfer per call and turns its outcome into an HttpResponse or an
 * HttpError. Both public entry points lead to perform_transfer, which prepares an easy handle and
 * gives the callbacks a Transfer on its own stack as shared state. While curl runs, on_connected
 * may refuse a loopback peer, on_header judges the finished head, and on_body stores or forwards
 * the bytes. A callback that stops the transfer also makes curl report an error, so the reasons
 * left in the Transfer are read before curl's result code.
 */
#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>

#include "base/logging.h"
#include "net/loopback_listener.h"
#include "net/url.h"

namespace murla::net {
namespace {

// call_once makes threads that arrive during the first run wait for it, so no handle is created
// while curl_global_init is still at work.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyCleanup {
  void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct ListFree {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

struct Transfer {
  CURL* curl = nullptr;
  std::size_t cap = 0;
  // Set once the final head is complete; it separates a BodyRead failure from a Transport one.
  bool headers_done = false;
  bool stopped_for_status = false;
  bool too_large = false;
  int status = 0;
  std::string body;
  const HttpStreamHandler* stream = nullptr;  // set: the body goes to it, not into `body`
  // Why the connection was given up before the request went out.
  std::optional<std::string> refused;
};

// Once connected, before anything is sent: a loopback peer must be a program
// of this user (another account may listen first at the address).
int on_connected(void* user, char* peer_ip, char* /*local_ip*/, int peer_port, int /*local_port*/) {
  auto& t = *static_cast<Transfer*>(user);
  if (!is_loopback_address(peer_ip)) return CURL_PREREQFUNC_OK;
  if (auto own = check_own_listener(peer_ip, peer_port); !own) {
    t.refused = own.error().text;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  // curl hands over one header line per call, and a blank line closes a head. Judging waits for it
  // because the status and the declared length are then both known.
  if (line != "\r\n" && line != "\n") return length;
  long code = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) return length;  // an interim answer; the real one follows
  t.headers_done = true;
  t.status = static_cast<int>(code);
  // Returning 0 for a non-empty line makes curl break off the transfer, so a 302 or a 404 ends
  // here and perform_transfer turns it into a plain response.
  if (code > 299) {
    t.stopped_for_status = true;
    return 0;  // the body of a failed answer is not read
  }
  curl_off_t declared = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (t.stream != nullptr) {
    const auto declared_length =
        declared >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(declared)) : std::nullopt;
    return t.stream->on_head(t.status, declared_length) ? length : 0;
  }
  // Refuses early when a length is announced. Without one curl reports -1, and the cap is then
  // enforced by on_body alone.
  if (declared >= 0 && static_cast<std::size_t>(declared) > t.cap) {
    t.too_large = true;
    return 0;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (t.stream != nullptr) {
    return t.stream->on_piece(std::span(reinterpret_cast<const std::uint8_t*>(data), length)) ? length : 0;
  }
  // The test comes before the append, so body never grows past cap. With a cap of 1000 and 900
  // bytes held, a piece of 100 is kept and one of 101 ends the transfer.
  if (t.body.size() + length > t.cap) {
    t.too_large = true;
    return 0;
  }
  t.body.append(data, length);
  return length;
}

HttpError setup_error(std::string detail) { return HttpError{HttpFailure::Setup, std::move(detail)}; }

std::optional<std::string_view> environment_no_proxy() {
  if (const char* value = std::getenv("no_proxy"); value != nullptr) return value;
  if (const char* value = std::getenv("NO_PROXY"); value != nullptr) return value;
  return std::nullopt;
}

}  // namespace

std::string no_proxy_list(std::optional<std::string_view> environment) {
  constexpr std::string_view kLoopback = "localhost,127.0.0.1,::1";
  std::string list(environment.value_or(""));
  // curl takes the asterisk as a wildcard only when it is the whole value; with names added behind
  // it, it would no longer match every host.
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  list += kLoopback;
  return list;
}

namespace {

Result<HttpResponse, HttpError> perform_transfer(const HttpRequest& request, const HttpStreamHandler* stream) {
  global_init();
  std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
  if (!curl) return setup_error("curl_easy_init failed");
  Transfer transfer;
  transfer.curl = curl.get();
  transfer.cap = request.max_reply_bytes;
  transfer.stream = stream;

  std::unique_ptr<curl_slist, ListFree> headers;
  auto add_header = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return false;
    // curl_slist_append returns the head of the list, which from the second call on is the pointer
    // already held. Ownership is let go first, since reset would otherwise free the very list it
    // is given. After a failed append the old list stays owned and is freed as usual.
    static_cast<void>(headers.release());
    headers.reset(next);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (!add_header(std::string(name).append(": ").append(value))) return setup_error("curl_slist_append failed");
  }
  // No "Expect: 100-continue" round trip for request bodies.
  if (!add_header("Expect:")) return setup_error("curl_slist_append failed");

  const std::string no_proxy = no_proxy_list(environment_no_proxy());
  const std::string user_agent(kUserAgent);
  CURL* c = curl.get();
  CURLcode rc = CURLE_OK;
  // Keeps the first failure and ignores later results, so the options can be set in a row and
  // checked once before the transfer starts.
  auto set = [&rc](CURLcode result) {
    if (rc == CURLE_OK) rc = result;
  };
  set(curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str()));
  set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())));
  set(curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str()));
  set(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()));
  // A proxy's answer to CONNECT is not the server's head.
  set(curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer));
  // Loopback addresses are never reached through a proxy, so the peer is
  // the server itself.
  const auto url = parse_url(request.url);
  if (url && is_loopback_host_name(url->host)) {
    set(curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &on_connected));
    set(curl_easy_setopt(c, CURLOPT_PREREQDATA, &transfer));
  }
  if (request.method == "POST") {
    set(curl_easy_setopt(c, CURLOPT_POST, 1L));
    // The size is set before COPYPOSTFIELDS, which needs it to know how many bytes to copy, so a
    // body may contain zero bytes. curl keeps its own copy, and this string may go out of scope
    // before the transfer runs.
    const std::string& body = request.body ? *request.body : std::string();
    set(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
    set(curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str()));
  } else if (request.method != "GET") {
    set(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    // COPYPOSTFIELDS would by itself make the request a POST; the custom method set above keeps
    // its name on the request line.
    if (request.body) {
      set(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size())));
      set(curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, request.body->c_str()));
    }
  }
  if (rc != CURLE_OK) return setup_error(curl_easy_strerror(rc));

  rc = curl_easy_perform(c);
  if (transfer.refused) {
    log::warn("murla::net", "Nothing was sent to {}: {}", url ? url->origin() : std::string(), *transfer.refused);
    return HttpError{HttpFailure::Transport, *transfer.refused};
  }
  if (transfer.too_large) return HttpError{HttpFailure::TooLarge, "reply above the size cap", transfer.status};
  // A 404, for instance, arrives here with rc holding a write error, yet it becomes a response
  // with status 404 and no body.
  if (transfer.stopped_for_status) return HttpResponse{transfer.status, {}};
  if (rc != CURLE_OK) {
    // A time-out halfway through a 200 body ends here with status 200; one before the head was
    // complete is a Transport failure with status 0.
    if (transfer.headers_done) return HttpError{HttpFailure::BodyRead, curl_easy_strerror(rc), transfer.status};
    return HttpError{HttpFailure::Transport, curl_easy_strerror(rc)};
  }
  return HttpResponse{transfer.status, std::move(transfer.body)};
}

}  // namespace

Result<HttpResponse, HttpError> perform(const HttpRequest& request) { return perform_transfer(request, nullptr); }

Result<HttpResponse, HttpError> perform_streaming(const HttpRequest& request, const HttpStreamHandler& handler) {
  return perform_transfer(request, &handler);
}

namespace {

struct StatusReason {
  int status;
  std::string_view reason;
};

// The standard reason phrases, by ascending status.
constexpr StatusReason kStatusReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string status_with_reason(int status) {
  std::string text = std::to_string(status);
  // Binary search needs the table in ascending order, so a new row has to go in its place. It
  // finds the first row not below status: 404 hits its own row and gives "404 Not Found", while
  // 299 lands on 300, fails the equality test and stays "299".
  const auto* found = std::lower_bound(std::begin(kStatusReasons), std::end(kStatusReasons), status,
                                       [](const StatusReason& row, int wanted) { return row.status < wanted; });
  if (found != std::end(kStatusReasons) && found->status == status) {
    text += " ";
    text += found->reason;
  }
  return text;
}

}  // namespace murla::net
