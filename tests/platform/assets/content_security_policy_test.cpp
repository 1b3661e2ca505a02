#include "platform/assets/content_security_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace murla::platform {
namespace {

// The application's configured policy.
constexpr std::string_view kConfigured =
    "default-src 'self'; connect-src 'self' https: wss: http://127.0.0.1:* http://localhost:* http://[::1]:* "
    "ws://127.0.0.1:* ws://localhost:* ws://[::1]:*; img-src 'self' data: asset:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:";
constexpr std::string_view kHashA = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
constexpr std::string_view kHashB = "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='";
constexpr std::string_view kHashC = "'sha256-CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC='";

struct Case {
  const char* name;
  std::string_view policy;
  PagePolicySources page;
  std::string expected;
};

TEST(ContentSecurityPolicy, Completion) {
  const std::string configured(kConfigured);
  const Case cases[] = {
      {"page without placeholders: script-src created with 'self' and the hashes",
       kConfigured,
       {.script_hashes = {kHashA, kHashB}},
       configured + "; script-src 'self' " + std::string(kHashA) + " " + std::string(kHashB)},
      {"page with a style nonce: after 'self' 'unsafe-inline'",
       kConfigured,
       {.script_hashes = {kHashA}, .style_nonces = {"9876543210"}},
       "default-src 'self'; connect-src 'self' https: wss: http://127.0.0.1:* http://localhost:* http://[::1]:* "
       "ws://127.0.0.1:* ws://localhost:* ws://[::1]:*; img-src 'self' data: asset:; "
       "style-src 'self' 'unsafe-inline' 'nonce-9876543210'; font-src 'self' data:; script-src 'self' " +
           std::string(kHashA)},
      {"existing script-src without 'self' gets it, then the nonce, then the hashes",
       "default-src 'none'; script-src https://cdn.example.com",
       {.script_nonces = {"7"}, .script_hashes = {kHashA}},
       "default-src 'none'; script-src https://cdn.example.com 'self' 'nonce-7' " + std::string(kHashA)},
      {"'self' is recognised in any letter case",
       "script-src 'SELF' 'wasm-unsafe-eval'",
       {.script_hashes = {kHashA}},
       "script-src 'SELF' 'wasm-unsafe-eval' " + std::string(kHashA)},
      {"directive names in any letter case",
       "Script-Src 'self'; STYLE-SRC 'self'",
       {.script_nonces = {"1"}, .style_nonces = {"2"}},
       "Script-Src 'self' 'nonce-1'; STYLE-SRC 'self' 'nonce-2'"},
      {"missing style-src is created for a style nonce",
       "default-src 'self'",
       {.style_nonces = {"42"}},
       "default-src 'self'; style-src 'self' 'nonce-42'"},
      {"nothing to add leaves the policy as configured", kConfigured, {}, configured},
      {"blanks and empty directives are dropped",
       "  default-src   'self' ;;\timg-src data: ; ",
       {},
       "default-src 'self'; img-src data:"},
      {"empty policy: both directives created, nonces in order before hashes",
       "",
       {.script_nonces = {"1", "2"}, .script_hashes = {kHashA}, .style_nonces = {"3"}, .style_hashes = {kHashC}},
       "script-src 'self' 'nonce-1' 'nonce-2' " + std::string(kHashA) + "; style-src 'self' 'nonce-3' " +
           std::string(kHashC)},
      {"style hashes alone extend style-src",
       "style-src 'self' 'unsafe-inline'",
       {.style_hashes = {kHashB}},
       "style-src 'self' 'unsafe-inline' " + std::string(kHashB)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(complete_content_security_policy(c.policy, c.page), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace murla::platform
