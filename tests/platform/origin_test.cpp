#include "platform/origin.h"

#include <gtest/gtest.h>

#include "platform/script_interface.h"

namespace murla::platform {
namespace {

TEST(OriginTest, OnlyTheAppsOwnOriginCounts) {
  struct Case {
    const char* url;
    bool own;
  };
  const Case cases[] = {
      {"murla://localhost", true},
      {"murla://localhost/", true},
      {"murla://localhost/index.html", true},
      {"murla://localhost?x=1", true},
      {"murla://localhost#/settings", true},
      {"murla://localhost.example/index.html", false},
      {"murla://localhost:8080/index.html", false},
      {"murla://localhostx/", false},
      {"http://localhost/index.html", false},
      {"file:///tmp/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_app_origin(c.url), c.own);
  }
  EXPECT_EQ(app_page_url("index.html"), "murla://localhost/index.html");
  EXPECT_EQ(app_page_url("/overlay.html"), "murla://localhost/overlay.html");
}

TEST(ScriptInterfaceTest, TheLabelIsEmbeddedAsAJsonLiteral) {
  const std::string source = script_interface_source("ma\"in</script>");
  EXPECT_NE(source.find(R"(windowLabel: "ma\"in</script>")"), std::string::npos);
  EXPECT_EQ(source.find("__LABEL__"), std::string::npos);
}

}  // namespace
}  // namespace murla::platform
