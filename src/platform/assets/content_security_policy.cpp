#include "platform/assets/content_security_policy.h"

#include <algorithm>

#include "base/text.h"

namespace murla::platform {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// One directive: its name and its sources, as written.
struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> parse(std::string_view policy) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    const std::string_view text = policy.substr(start, end - start);
    Directive directive;
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && is_blank(text[i])) ++i;
      std::size_t j = i;
      while (j < text.size() && !is_blank(text[j])) ++j;
      if (j > i) {
        std::string token(text.substr(i, j - i));
        if (directive.name.empty()) {
          directive.name = std::move(token);
        } else {
          directive.sources.push_back(std::move(token));
        }
      }
      i = j;
    }
    if (!directive.name.empty()) directives.push_back(std::move(directive));
    start = end + 1;
  }
  return directives;
}

void extend(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& nonces,
            const std::vector<std::string_view>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive& d) { return ascii_iequals(d.name, name); });
  if (it == directives.end()) {
    directives.push_back(Directive{std::string(name), {}});
    it = directives.end() - 1;
  }
  auto& sources = it->sources;
  if (std::none_of(sources.begin(), sources.end(), [](const std::string& s) { return ascii_iequals(s, "'self'"); })) {
    sources.emplace_back("'self'");
  }
  for (const std::string& nonce : nonces) sources.push_back("'nonce-" + nonce + "'");
  for (std::string_view hash : hashes) sources.emplace_back(hash);
}

}  // namespace

std::string complete_content_security_policy(std::string_view configured_policy, const PagePolicySources& page) {
  std::vector<Directive> directives = parse(configured_policy);
  extend(directives, "script-src", page.script_nonces, page.script_hashes);
  extend(directives, "style-src", page.style_nonces, page.style_hashes);

  std::string out;
  for (const Directive& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const std::string& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

}  // namespace murla::platform
