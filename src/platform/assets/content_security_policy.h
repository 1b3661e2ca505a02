#pragma once
// Completion of the configured content-security policy for one served page:
// the nonces handed out in this response and the hashes the build recorded.

#include <string>
#include <string_view>
#include <vector>

namespace murla::platform {

// What one response of one page adds to the policy. Nonces are the bare
// numbers; hashes are complete sources such as "'sha256-...'".
struct PagePolicySources {
  std::vector<std::string> script_nonces;
  std::vector<std::string_view> script_hashes;
  std::vector<std::string> style_nonces;
  std::vector<std::string_view> style_hashes;
};

// Splits the policy into its directives and, for "script-src" and
// "style-src" each, when the page has nonces or hashes of that kind: creates
// the directive at the end if it is missing, adds 'self' if it lacks it, then
// appends "'nonce-<n>'" per nonce and then the hashes. Directives are joined
// with "; "; empty directives and surplus blanks are dropped.
std::string complete_content_security_policy(std::string_view configured_policy, const PagePolicySources& page);

}  // namespace murla::platform
