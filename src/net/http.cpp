#include "net/http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace murla::net {
namespace {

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
  bool headers_done = false;
  bool stopped_for_status = false;
  bool too_large = false;
  int status = 0;
  std::string body;
  const HttpStreamHandler* stream = nullptr;  // set: the body goes to it, not into `body`
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line != "\r\n" && line != "\n") return length;
  long code = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) return length;  // an interim answer; the real one follows
  t.headers_done = true;
  t.status = static_cast<int>(code);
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
    static_cast<void>(headers.release());
    headers.reset(next);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (!add_header(name + ": " + value)) return setup_error("curl_slist_append failed");
  }
  // No "Expect: 100-continue" round trip for request bodies.
  if (!add_header("Expect:")) return setup_error("curl_slist_append failed");

  const std::string no_proxy = no_proxy_list(environment_no_proxy());
  const std::string user_agent(kUserAgent);
  CURL* c = curl.get();
  CURLcode rc = CURLE_OK;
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
  if (request.method == "POST") {
    set(curl_easy_setopt(c, CURLOPT_POST, 1L));
    const std::string& body = request.body ? *request.body : std::string();
    set(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
    set(curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str()));
  } else if (request.method != "GET") {
    set(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    if (request.body) {
      set(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size())));
      set(curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, request.body->c_str()));
    }
  }
  if (rc != CURLE_OK) return setup_error(curl_easy_strerror(rc));

  rc = curl_easy_perform(c);
  if (transfer.too_large) return HttpError{HttpFailure::TooLarge, "reply above the size cap"};
  if (transfer.stopped_for_status) return HttpResponse{transfer.status, {}};
  if (rc != CURLE_OK) {
    return HttpError{transfer.headers_done ? HttpFailure::BodyRead : HttpFailure::Transport, curl_easy_strerror(rc)};
  }
  return HttpResponse{transfer.status, std::move(transfer.body)};
}

}  // namespace

Result<HttpResponse, HttpError> perform(const HttpRequest& request) { return perform_transfer(request, nullptr); }

Result<HttpResponse, HttpError> perform_streaming(const HttpRequest& request, const HttpStreamHandler& handler) {
  return perform_transfer(request, &handler);
}

std::string status_with_reason(int status) {
  const char* reason = nullptr;
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non-Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: break;
  }
  std::string text = std::to_string(status);
  if (reason != nullptr) {
    text += " ";
    text += reason;
  }
  return text;
}

}  // namespace murla::net
