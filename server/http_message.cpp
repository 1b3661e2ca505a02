/*
 * Reads single values out of a request and builds the JSON replies; error_reply and store_failure
 * both end in json_reply, so the content type and the compact body are set in one place.
 */
#include "server/http_message.h"

#include "base/logging.h"
#include "base/text.h"

namespace murla::server {
namespace {

constexpr std::string_view kTarget = "murla::server";

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return value;
  }
  // A missing header and one sent with an empty value look the same to the caller.
  return {};
}

// Without a '?' find gives npos and the whole target is kept; "/a?b=1" gives "/a".
std::string HttpRequest::path() const { return target.substr(0, target.find('?')); }

HttpResponse json_reply(int status, const Json& body) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "application/json");
  response.body = compact_json(body);
  return response;
}

HttpResponse error_reply(int status, std::string_view code, std::string_view message) {
  return json_reply(status, Json{{"error", code}, {"message", message}});
}

HttpResponse store_failure(const Error& error) {
  log::error(kTarget, "store failure: {}", error.text);
  return error_reply(503, "store_unavailable", "the workspace store is unavailable");
}

}  // namespace murla::server
