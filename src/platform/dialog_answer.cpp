#include "platform/dialog_answer.h"

#include "base/text.h"

namespace murla::platform {
namespace {

// Whether the dialog's answer is a URL ("scheme:..."), not a path.
bool has_url_scheme(std::string_view answer) {
  if (answer.empty() || !((answer[0] >= 'a' && answer[0] <= 'z') || (answer[0] >= 'A' && answer[0] <= 'Z'))) {
    return false;
  }
  for (std::size_t i = 1; i < answer.size(); ++i) {
    const char c = answer[i];
    if (c == ':') return true;
    const bool scheme_char =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!scheme_char) return false;
  }
  return false;
}

// A local file URL ("file:///p", "file://localhost/p", "file:/p") as a path:
// percent escapes decoded, query and fragment dropped. nullopt for any other
// URL, for one without a path, and for one whose path holds a NUL byte.
std::optional<std::string> file_url_path(std::string_view url) {
  const auto colon = url.find(':');
  if (!ascii_iequals(url.substr(0, colon), "file")) return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !ascii_iequals(host, "localhost")) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  std::string path = percent_decode(rest);
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::string> dialog_answer_path(std::string_view answer) {
  if (!has_url_scheme(answer)) return std::string(answer);
  return file_url_path(answer);
}

}  // namespace murla::platform
