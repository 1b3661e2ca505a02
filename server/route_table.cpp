/*
 * Matches request paths against the patterns of the route table, from left to right, and builds
 * the reply for a known path called with a wrong method.
 */
#include "server/route_table.h"

#include "base/text.h"

namespace murla::server {

std::optional<std::string> match_route_path(std::string_view pattern, std::string_view path) {
  static constexpr std::string_view kId = "{id}";
  std::string arg;
  while (!pattern.empty()) {
    if (pattern == "*") return std::string(path);
    if (pattern.starts_with(kId)) {
      // The segment may be empty: "/members//role" fits "/members/{id}/role" with an empty arg, so
      // handlers must expect one.
      const std::string_view segment = path.substr(0, path.find('/'));
      arg = percent_decode_strict(segment).value_or("");
      pattern.remove_prefix(kId.size());
      path.remove_prefix(segment.size());
      continue;
    }
    if (path.empty() || path.front() != pattern.front()) return std::nullopt;
    pattern.remove_prefix(1);
    path.remove_prefix(1);
  }
  if (!path.empty()) return std::nullopt;
  return arg;
}

HttpResponse method_not_allowed(const std::string& allow) {
  HttpResponse response = error_reply(405, "method_not_allowed", "method not allowed");
  response.headers.emplace_back("Allow", allow);
  return response;
}

}  // namespace murla::server
