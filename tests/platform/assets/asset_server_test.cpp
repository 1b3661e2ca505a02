#include "platform/assets/asset_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "platform/assets/fixture_assets.h"
#include "tools/web_bundle.h"

namespace murla::platform {
namespace {

namespace fs = std::filesystem;
using murla::testing::directive_sources;
using murla::testing::fixture_web_assets;
using murla::testing::read_file;
using murla::testing::sha256_source;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const fs::path kFixtures = MURLA_ASSET_FIXTURES;
constexpr std::string_view kPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline'";
constexpr std::string_view kInlineScript = R"(window.fixture = "<style>not an element</style>";)";

std::vector<std::string> keys_of(const EmbeddedAssetTable& table) {
  std::vector<std::string> keys;
  for (const EmbeddedAsset& asset : table.assets) keys.emplace_back(asset.key);
  return keys;
}

// Every nonce="..." value of a body, in order.
std::vector<std::string> nonce_attributes(const std::string& body) {
  static const std::regex nonce(R"re(nonce="([^"]*)")re");
  std::vector<std::string> values;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), nonce); it != std::sregex_iterator(); ++it) {
    values.push_back((*it)[1]);
  }
  return values;
}

std::string without_nonce_attributes(const std::string& body) {
  return std::regex_replace(body, std::regex(R"re( nonce="[0-9]+")re"), "");
}

std::string script_hashes_joined(const EmbeddedAssetTable& table, std::string_view page = {}) {
  std::string out;
  for (std::string_view hash : table.script_hashes) out += " " + std::string(hash);
  for (std::string_view hash : table.inline_script_hashes_of(page)) out += " " + std::string(hash);
  return out;
}

// A table built in the test from literal files, for cases the fixture folder
// cannot show (no index page, placeholders written by hand, broken streams).
struct HandTable {
  struct File {
    std::string key;
    std::string compressed;
    std::size_t plain_size;
  };
  std::vector<File> files;
  std::vector<EmbeddedAsset> assets;
  EmbeddedAssetTable table;

  using Plain = std::vector<std::pair<std::string, std::string>>;  // key, plain bytes

  explicit HandTable(Plain plain) {
    std::sort(plain.begin(), plain.end());
    for (auto& [key, bytes] : plain) {
      auto compressed = embed::brotli_compress(bytes, embed::CompressionMode::Generic);
      files.push_back(File{key, compressed.value(), bytes.size()});
    }
    rebuild();
  }
  HandTable(const HandTable&) = delete;
  HandTable& operator=(const HandTable&) = delete;

  void rebuild() {
    assets.clear();
    for (const File& f : files) {
      assets.push_back(EmbeddedAsset{
          f.key, {reinterpret_cast<const unsigned char*>(f.compressed.data()), f.compressed.size()}, f.plain_size});
    }
    table = EmbeddedAssetTable{assets, {}, {}};
  }
};

TEST(FixtureAssetTable, HoldsEveryFileButHiddenOnesSortedByKey) {
  EXPECT_THAT(
      keys_of(fixture_web_assets()),
      ElementsAre("/assets/blob.bin", "/assets/logo.svg", "/assets/main-Fx1a2b3c.js", "/assets/shared-Fx4d5e6f.js",
                  "/assets/site-Fx7a8b9c.css", "/index.html", "/inline.html", "/overlay.html", "/x/index.html"));
}

TEST(FixtureAssetTable, ScriptHashesAreTheSha256OfEachScriptFile) {
  const std::vector<std::string> expected = {
      sha256_source(read_file(kFixtures / "assets/main-Fx1a2b3c.js")),
      sha256_source(read_file(kFixtures / "assets/shared-Fx4d5e6f.js")),
  };
  const auto& hashes = fixture_web_assets().script_hashes;
  EXPECT_THAT(std::vector<std::string>(hashes.begin(), hashes.end()), ElementsAreArray(expected));
}

TEST(FixtureAssetTable, InlineScriptHashesArePerPage) {
  const auto& table = fixture_web_assets();
  std::vector<std::string> pages;
  for (const auto& entry : table.inline_script_hashes) pages.emplace_back(entry.page);
  EXPECT_THAT(pages, ElementsAre("/index.html", "/inline.html", "/overlay.html", "/x/index.html"));
  EXPECT_THAT(table.inline_script_hashes_of("/inline.html"), ElementsAre(sha256_source(kInlineScript)));
  EXPECT_THAT(table.inline_script_hashes_of("/index.html"), IsEmpty());
  EXPECT_THAT(table.inline_script_hashes_of("/overlay.html"), IsEmpty());
}

TEST(AssetServer, BodiesAreTheSourceFiles) {
  const AssetServer server(fixture_web_assets(), std::string(kPolicy));
  for (const EmbeddedAsset& asset : fixture_web_assets().assets) {
    SCOPED_TRACE(std::string(asset.key));
    auto served = server.serve(asset.key);
    ASSERT_TRUE(served) << served.error().text;
    EXPECT_EQ(served->key, asset.key);
    const std::string source = read_file(kFixtures / fs::path(asset.key).relative_path());
    // Pages differ from their source only by the nonce attributes the build gave them.
    EXPECT_EQ(asset.key.ends_with(".html") ? without_nonce_attributes(*served->body) : *served->body, source);
  }
}

TEST(AssetServer, NonHtmlFilesAreServedAsStoredWithoutPolicy) {
  const AssetServer server(fixture_web_assets(), std::string(kPolicy));
  for (std::string_view key : {"/assets/blob.bin", "/assets/main-Fx1a2b3c.js"}) {
    auto served = server.serve(key);
    ASSERT_TRUE(served) << served.error().text;
    EXPECT_EQ(served->body->size(), fixture_web_assets().find(key)->plain_size);
    EXPECT_FALSE(served->content_security_policy.has_value()) << key;
  }
}

TEST(AssetServer, ContentTypeOfServedFiles) {
  const AssetServer server(fixture_web_assets(), std::string(kPolicy));
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},      {"/assets/main-Fx1a2b3c.js", "text/javascript"},
      {"/assets/site-Fx7a8b9c.css", "text/css"},        {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/blob.bin", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    auto served = server.serve(path);
    ASSERT_TRUE(served) << served.error().text;
    EXPECT_EQ(served->content_type, type) << path;
  }
}

TEST(AssetServer, ContentTypeByExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a.html", "text/html; charset=utf-8"},
      {"/A.HTML", "text/html; charset=utf-8"},
      {"/a.js", "text/javascript"},
      {"/a.css", "text/css"},
      {"/a.png", "image/png"},
      {"/a.svg", "image/svg+xml"},
      {"/a.json", "application/json"},
      {"/a.woff2", "font/woff2"},
      {"/a.woff", "font/woff"},
      {"/a.ttf", "font/ttf"},
      {"/a.otf", "font/otf"},
      {"/a.wasm", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
      {"/dir.css/file", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(AssetServer, PathResolution) {
  const AssetServer server(fixture_web_assets(), std::string(kPolicy));
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/?lang=zh#top", "/index.html"},
      {"/settings", "/index.html"},
      {"/overlay", "/overlay.html"},
      {"/overlay?from=tray", "/overlay.html"},
      {"overlay.html", "/overlay.html"},
      {"/x/", "/x/index.html"},
      {"/x", "/x/index.html"},
      {"/assets/main-Fx1a2b3c.js?v=2#frag", "/assets/main-Fx1a2b3c.js"},
      {"/assets/missing-00000000.js", "/index.html"},
  };
  for (const auto& [path, key] : cases) {
    auto served = server.serve(path);
    ASSERT_TRUE(served) << path << ": " << served.error().text;
    EXPECT_EQ(served->key, key) << path;
  }
}

TEST(AssetServer, EachFallbackWritesADebugLine) {
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  log::init("murla::platform=debug", false);
  log::set_sink_for_tests([&](std::string_view line) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(line);
  });
  const AssetServer server(fixture_web_assets(), std::string(kPolicy));
  auto direct = server.serve("/overlay.html");
  auto fallback = server.serve("/settings");
  log::set_sink_for_tests(nullptr);
  log::init("info", false);

  ASSERT_TRUE(direct);
  ASSERT_TRUE(fallback);
  EXPECT_THAT(lines, ElementsAre(HasSubstr("murla::platform] no asset at /settings; trying /settings.html"),
                                 HasSubstr("no asset at /settings.html; trying /settings/index.html"),
                                 HasSubstr("no asset at /settings/index.html; trying /index.html")));
}

TEST(AssetServer, FailsWhenEvenTheRootPageIsMissing) {
  const HandTable hand(HandTable::Plain{{"/assets/a.js", "export {};"}});
  const AssetServer server(hand.table, std::string(kPolicy));
  auto served = server.serve("/settings?tab=1");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().text, "no embedded asset for /settings?tab=1");
  EXPECT_FALSE(server.serve("/"));
  EXPECT_TRUE(server.serve("/assets/a.js"));
}

TEST(AssetServer, OverlayStyleNonceMatchesTheHeaderAndChangesPerLoad) {
  const auto& table = fixture_web_assets();
  const AssetServer server(table, std::string(kPolicy));
  std::set<std::string> seen;
  for (int load = 0; load < 2; ++load) {
    auto served = server.serve("/overlay.html");
    ASSERT_TRUE(served) << served.error().text;
    const std::vector<std::string> nonces = nonce_attributes(*served->body);
    ASSERT_THAT(nonces, ::testing::SizeIs(1));
    EXPECT_THAT(nonces[0], ::testing::MatchesRegex("[0-9]+"));
    EXPECT_THAT(*served->body, HasSubstr("<style nonce=\"" + nonces[0] + "\">"));
    EXPECT_THAT(*served->body, ::testing::Not(HasSubstr(std::string(kStyleNoncePlaceholder))));
    ASSERT_TRUE(served->content_security_policy);
    EXPECT_EQ(*served->content_security_policy, "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-" +
                                                    nonces[0] + "'; script-src 'self'" + script_hashes_joined(table));
    seen.insert(nonces[0]);
  }
  EXPECT_EQ(seen.size(), 2u) << "two loads gave the same nonce";
}

TEST(AssetServer, PagesWithoutPlaceholdersKeepTheirStyleSource) {
  const auto& table = fixture_web_assets();
  const AssetServer server(table, std::string(kPolicy));
  for (std::string_view page : {"/index.html", "/inline.html", "/x/index.html"}) {
    auto served = server.serve(page);
    ASSERT_TRUE(served) << served.error().text;
    ASSERT_TRUE(served->content_security_policy) << page;
    EXPECT_EQ(
        *served->content_security_policy,
        "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'" + script_hashes_joined(table, page))
        << page;
  }
  // The inline page's own hash is listed after the script files' hashes.
  auto inline_page = server.serve("/inline.html");
  ASSERT_TRUE(inline_page);
  EXPECT_EQ(directive_sources(*inline_page->content_security_policy, "script-src").back(),
            sha256_source(kInlineScript));
}

TEST(AssetServer, EveryPlaceholderGetsItsOwnNonce) {
  const std::string page = "<p>" + std::string(kScriptNoncePlaceholder) + " " + std::string(kStyleNoncePlaceholder) +
                           " " + std::string(kScriptNoncePlaceholder) + "</p>";
  const HandTable hand(HandTable::Plain{{"/index.html", page}});
  const AssetServer server(hand.table, "default-src 'none'");
  auto served = server.serve("/");
  ASSERT_TRUE(served) << served.error().text;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*served->body, m, std::regex("<p>([0-9]+) ([0-9]+) ([0-9]+)</p>"))) << *served->body;
  const std::string first = m[1], style = m[2], second = m[3];
  EXPECT_NE(first, second);
  EXPECT_NE(first, style);
  EXPECT_EQ(*served->content_security_policy, "default-src 'none'; script-src 'self' 'nonce-" + first + "' 'nonce-" +
                                                  second + "'; style-src 'self' 'nonce-" + style + "'");
}

TEST(AssetServer, WithoutAConfiguredPolicyPagesGetNoneButStillFreshNonces) {
  const AssetServer server(fixture_web_assets(), "");
  auto served = server.serve("/overlay.html");
  ASSERT_TRUE(served) << served.error().text;
  EXPECT_FALSE(served->content_security_policy.has_value());
  EXPECT_THAT(nonce_attributes(*served->body), ElementsAre(::testing::MatchesRegex("[0-9]+")));
}

TEST(AssetServer, DecodesEachAssetOnceEvenUnderConcurrentRequests) {
  const AssetServer server(fixture_web_assets(), std::string(kPolicy));
  constexpr int kThreads = 8;
  std::vector<const std::string*> bodies(kThreads, nullptr);
  {
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        auto served = server.serve("/assets/shared-Fx4d5e6f.js");
        if (served) bodies[t] = served->body.get();
      });
    }
  }
  ASSERT_NE(bodies[0], nullptr);
  for (const std::string* body : bodies) EXPECT_EQ(body, bodies[0]);
  auto later = server.serve("/assets/shared-Fx4d5e6f.js");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->body.get(), bodies[0]);
}

TEST(AssetServer, BrokenStreamsFailWithTheirKey) {
  HandTable hand(HandTable::Plain{{"/assets/short.js", "export const a = 1;"}, {"/assets/garbage.js", "x"}});
  hand.files[0].compressed = "\x01\x02\x03 not brotli";  // "/assets/garbage.js"
  hand.files[1].plain_size += 1;                         // "/assets/short.js" decodes to fewer bytes than stored
  hand.rebuild();
  std::vector<std::string> lines;
  log::set_sink_for_tests([&](std::string_view line) { lines.emplace_back(line); });
  const AssetServer server(hand.table, std::string(kPolicy));
  for (std::string_view key : {"/assets/garbage.js", "/assets/short.js"}) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto served = server.serve(key);
      ASSERT_FALSE(served) << key;
      EXPECT_EQ(served.error().text, "cannot decompress embedded asset " + std::string(key));
    }
  }
  log::set_sink_for_tests(nullptr);
  // The failed decode is not retried: one error line per asset.
  EXPECT_THAT(lines,
              ElementsAre(HasSubstr("ERROR murla::platform] cannot decompress embedded asset /assets/garbage.js"),
                          HasSubstr("ERROR murla::platform] cannot decompress embedded asset /assets/short.js")));
}

}  // namespace
}  // namespace murla::platform
