#include "tools/web_bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/assets/embedded_assets.h"
#include "support/temp_dir.h"

namespace murla::embed {
namespace {

using ::testing::ElementsAreArray;

constexpr std::string_view kPlaceholder = "PH";

struct PageCase {
  std::string_view html;
  std::string_view expected;
  std::vector<std::string> inline_scripts;
};

TEST(WebBundlePages, StyleNoncesAndInlineScripts) {
  const PageCase cases[] = {
      {"<style>a{}</style>", R"(<style nonce="PH">a{}</style>)", {}},
      {R"(<STYLE media="all">a{}</STYLE>)", R"(<STYLE media="all" nonce="PH">a{}</STYLE>)", {}},
      {R"(<style nonce="old" id=s>)", R"(<style nonce="PH" id=s>)", {}},
      {R"(<style data-x="a>b">)", R"(<style data-x="a>b" nonce="PH">)", {}},
      {"<style>a{}</style><style>b{}</style>", R"(<style nonce="PH">a{}</style><style nonce="PH">b{}</style>)", {}},
      {"<style/>", R"(<style nonce="PH"/>)", {}},
      // Not style elements.
      {"<!-- <style>x</style> --><stylesheet>", "<!-- <style>x</style> --><stylesheet>", {}},
      {"<title><style></title>", "<title><style></title>", {}},
      {"a < b <", "a < b <", {}},
      {"<style", "<style", {}},
      // Scripts: inline ones are collected with their exact text, and nothing in them is rewritten.
      {"<script>var s = '<style>';</script>", "<script>var s = '<style>';</script>", {"var s = '<style>';"}},
      {R"(<script type="module" src="/a.js"></script>)", R"(<script type="module" src="/a.js"></script>)", {}},
      {"<script>a()</SCRIPT ><script>\n b()\n</script>",
       "<script>a()</SCRIPT ><script>\n b()\n</script>",
       {"a()", "\n b()\n"}},
      {"<script>x</scripts></script>", "<script>x</scripts></script>", {"x</scripts>"}},
      {"<script>unterminated", "<script>unterminated", {"unterminated"}},
  };
  for (const PageCase& c : cases) {
    const PreparedPage page = prepare_page(c.html, kPlaceholder);
    EXPECT_EQ(page.html, c.expected) << c.html;
    EXPECT_THAT(page.inline_scripts, ElementsAreArray(c.inline_scripts)) << c.html;
  }
}

TEST(WebBundle, HiddenPaths) {
  const std::pair<std::string_view, bool> cases[] = {
      {".built", true},       {"assets/.DS_Store", true}, {".git/config", true},
      {"assets/a.js", false}, {"a.b/c.d", false},         {"index.html", false},
  };
  for (const auto& [path, hidden] : cases) EXPECT_EQ(is_hidden(path), hidden) << path;
}

TEST(WebBundle, SourceNeedsAQualifiedFunctionName) {
  const Bundle empty;
  for (std::string_view name : {"", "1table", "murla::", "::table", "murla::web-assets", "murla:::table"}) {
    auto source = generate_source(empty, name);
    ASSERT_FALSE(source) << name;
    EXPECT_EQ(source.error().text, "not a function name: " + std::string(name));
  }
  EXPECT_TRUE(generate_source(empty, "table"));
  EXPECT_TRUE(generate_source(empty, "murla::platform::embedded_web_assets"));
}

TEST(WebBundle, FolderErrors) {
  murla::testing::TempDir tmp;
  auto missing = bundle_folder(tmp / "dist");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, (tmp / "dist").string() + " is not a folder");

  std::ofstream(tmp / "file") << "x";
  EXPECT_FALSE(bundle_folder(tmp / "file"));
}

TEST(WebBundle, SameFolderGivesTheSameSource) {
  murla::testing::TempDir tmp;
  std::filesystem::create_directories(tmp / "dist/assets");
  std::ofstream(tmp / "dist/b.html") << "<style>b{}</style>";
  std::ofstream(tmp / "dist/assets/a.js") << "export {};";
  std::ofstream(tmp / "dist/a.html") << "<script>inline()</script>";
  auto first = bundle_folder(tmp / "dist");
  auto second = bundle_folder(tmp / "dist");
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(second) << second.error().text;
  ASSERT_EQ(first->files.size(), 3u);
  EXPECT_EQ(first->files[0].key, "/a.html");
  EXPECT_EQ(first->files[1].key, "/assets/a.js");
  EXPECT_EQ(first->files[2].key, "/b.html");
  EXPECT_EQ(first->files[2].plain_size,
            ("<style nonce=\"" + std::string(platform::kStyleNoncePlaceholder) + "\">b{}</style>").size());
  EXPECT_EQ(generate_source(*first, "t").value(), generate_source(*second, "t").value());
}

}  // namespace
}  // namespace murla::embed
