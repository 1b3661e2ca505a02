// The product's table, built from the web build's output.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "main/app_config.h"
#include "platform/assets/asset_server.h"
#include "platform/assets/fixture_assets.h"

namespace murla::platform {
namespace {

using murla::testing::directive_sources;
using murla::testing::sha256_source;
using ::testing::HasSubstr;
using ::testing::SizeIs;

std::string extension_of(std::string_view key) { return std::string(key.substr(key.rfind('.') + 1)); }

// "script-src 'self' <the table's script hashes>".
std::string script_src(const EmbeddedAssetTable& table) {
  std::string out = "script-src 'self'";
  for (std::string_view hash : table.script_hashes) out += " " + std::string(hash);
  return out;
}

TEST(WebAssets, HoldsThePagesScriptsStylesheetAndIcon) {
  const auto& table = embedded_web_assets();
  std::map<std::string, int> by_extension;
  std::vector<std::string> pages;
  for (const EmbeddedAsset& asset : table.assets) {
    ++by_extension[extension_of(asset.key)];
    if (asset.key.ends_with(".html"))
      pages.emplace_back(asset.key);
    else
      EXPECT_TRUE(asset.key.starts_with("/assets/")) << asset.key;
  }
  EXPECT_THAT(pages, ::testing::ElementsAre("/index.html", "/meeting.html", "/overlay.html"));
  EXPECT_EQ(by_extension, (std::map<std::string, int>{{"css", 1}, {"html", 3}, {"js", 7}, {"png", 1}}));
  EXPECT_THAT(table.script_hashes, SizeIs(7));
  for (std::string_view page : pages) EXPECT_THAT(table.inline_script_hashes_of(page), ::testing::IsEmpty());
}

TEST(WebAssets, RootServesTheMainPage) {
  const AssetServer server(embedded_web_assets(), std::string(kContentSecurityPolicy));
  auto served = server.serve("/");
  ASSERT_TRUE(served) << served.error().text;
  EXPECT_EQ(served->key, "/index.html");
  EXPECT_EQ(served->content_type, "text/html; charset=utf-8");
  EXPECT_THAT(*served->body, HasSubstr("<title>Murla</title>"));
}

TEST(WebAssets, EveryPageListsTheSevenScriptHashes) {
  const auto& table = embedded_web_assets();
  const AssetServer server(table, std::string(kContentSecurityPolicy));
  std::set<std::string> expected{"'self'"};
  for (const EmbeddedAsset& asset : table.assets) {
    if (!asset.key.ends_with(".js")) continue;
    auto script = server.serve(asset.key);
    ASSERT_TRUE(script) << script.error().text;
    expected.insert(sha256_source(*script->body));
  }
  ASSERT_THAT(expected, SizeIs(8));
  for (std::string_view page : {"/index.html", "/meeting.html", "/overlay.html"}) {
    auto served = server.serve(page);
    ASSERT_TRUE(served) << served.error().text;
    ASSERT_TRUE(served->content_security_policy) << page;
    const std::string& policy = *served->content_security_policy;
    const std::vector<std::string> sources = directive_sources(policy, "script-src");
    ASSERT_THAT(sources, SizeIs(8)) << policy;
    EXPECT_EQ(sources.front(), "'self'");
    EXPECT_EQ(std::set<std::string>(sources.begin(), sources.end()), expected) << page;
  }
}

// The audio worklet is loaded with addModule from the app's own origin: it
// must be served as JavaScript, and the overlay page's script-src must let
// it in ('self'; worklets are fetched under script-src).
TEST(WebAssets, ServesTheAudioWorkletAsAScriptOfTheOwnOrigin) {
  const auto& table = embedded_web_assets();
  const AssetServer server(table, std::string(kContentSecurityPolicy));
  std::vector<std::string> worklets;
  for (const EmbeddedAsset& asset : table.assets) {
    if (std::regex_match(std::string(asset.key), std::regex("/assets/pcm-processor-[A-Za-z0-9_-]{8}\\.js"))) {
      worklets.emplace_back(asset.key);
    }
  }
  ASSERT_THAT(worklets, SizeIs(1));
  auto worklet = server.serve(worklets.front());
  ASSERT_TRUE(worklet) << worklet.error().text;
  EXPECT_EQ(worklet->content_type, "text/javascript");
  EXPECT_THAT(*worklet->body, HasSubstr("registerProcessor(\"pcm-processor\""));

  auto overlay = server.serve("/overlay.html");
  ASSERT_TRUE(overlay && overlay->content_security_policy);
  const auto sources = directive_sources(*overlay->content_security_policy, "script-src");
  EXPECT_THAT(sources, ::testing::Contains("'self'"));
  EXPECT_THAT(sources, ::testing::Not(::testing::Contains("data:")));
  EXPECT_THAT(sources, ::testing::Not(::testing::Contains("blob:")));
}

TEST(WebAssets, OnlyTheOverlayGetsAStyleNonce) {
  const AssetServer server(embedded_web_assets(), std::string(kContentSecurityPolicy));
  for (std::string_view page : {"/index.html", "/meeting.html"}) {
    auto served = server.serve(page);
    ASSERT_TRUE(served) << served.error().text;
    EXPECT_THAT(directive_sources(*served->content_security_policy, "style-src"),
                ::testing::ElementsAre("'self'", "'unsafe-inline'"))
        << page;
    EXPECT_THAT(*served->body, ::testing::Not(HasSubstr("nonce=")));
    EXPECT_EQ(*served->content_security_policy,
              std::string(kContentSecurityPolicy) + "; " + script_src(embedded_web_assets()));
  }

  std::set<std::string> nonces;
  for (int load = 0; load < 2; ++load) {
    auto served = server.serve("/overlay.html");
    ASSERT_TRUE(served) << served.error().text;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*served->body, m, std::regex(R"re(<style nonce="([0-9]+)">)re")));
    const std::string nonce = m[1];
    EXPECT_THAT(directive_sources(*served->content_security_policy, "style-src"),
                ::testing::ElementsAre("'self'", "'unsafe-inline'", "'nonce-" + nonce + "'"));
    std::string expected(kContentSecurityPolicy);
    const std::string style = "style-src 'self' 'unsafe-inline'";
    expected.insert(expected.find(style) + style.size(), " 'nonce-" + nonce + "'");
    expected += "; " + script_src(embedded_web_assets());
    EXPECT_EQ(*served->content_security_policy, expected);
    nonces.insert(nonce);
  }
  EXPECT_THAT(nonces, SizeIs(2));
}

}  // namespace
}  // namespace murla::platform
