/*
 * Works on plain text without parsing: the origin is compared case-sensitively as a prefix, or put
 * before a page.
 */
#include "platform/origin.h"

namespace murla::platform {

bool is_app_origin(std::string_view url) {
  if (url.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  const std::string_view rest = url.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string app_page_url(std::string_view page) {
  std::string url(kAppOrigin);
  if (page.empty() || page.front() != '/') url.push_back('/');
  url.append(page);
  return url;
}

}  // namespace murla::platform
