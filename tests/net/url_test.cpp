// The reader of web addresses: how it writes back what it read, and whether
// it agrees with the web engine's reading (the URL Standard, as Node's URL
// implements it) on which addresses exist, their origins, credentials,
// queries and fragments, over a few thousand addresses built to stress the
// rules (tests/net/web_url_readings.mjs).

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/json.h"
#include "net/url.h"

namespace murla::net {
namespace {

TEST(UrlTest, WritesBackWhatItReadInCanonicalForm) {
  struct Case {
    const char* input;
    const char* written;
  };
  const Case cases[] = {
      {"HTTPS://Team.Example.com:443/a/./b/../c?q#f", "https://team.example.com/a/c?q#f"},
      {"http://0x7f.1:8765", "http://127.0.0.1:8765/"},
      {"ws://[0:0:0:0:0:0:0:1]:80/", "ws://[::1]/"},
      {"http://user:pa:ss@b\xc3\xbc"
       "cher.example/%2e%2E/x",
       "http://user:pa:ss@xn--bcher-kva.example/x"},
      {" \thttps:\\\\example.com\\a\\..\\b?#\n", "https://example.com/b?#"},
      // An empty authority before a path that begins with "//" stays, or the path would read as the host.
      {"foo:////x?#", "foo:////x?#"},
      {"foo://Host/P", "foo://host/P"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      // A file address has an authority only after two slashes, and it may be empty.
      {"file:///etc/hosts", "file:///etc/hosts"},
      {"file:/etc/hosts", "file:///etc/hosts"},
      {"file://localhost/x", "file:///x"},
      {"file://Host/C:\\dir\\..\\f", "file://host/C:/f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->serialize(), c.written);
    const auto again = parse_url(url->serialize());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->serialize(), c.written);
  }
}

Json web_readings() {
  const std::string command = std::string("node ") + MURLA_WEB_URL_READINGS;
  std::unique_ptr<FILE, decltype(&::pclose)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (!pipe) return Json();
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) text.append(buffer, n);
  return parse_json(text).value_or(Json());
}

TEST(UrlTest, RefusesWhatNoBrowserReads) {
  for (const char* input : {"http://xn--a.example/", "https://xn--.example", "file://user@host/x", "file://host:80/x",
                            "http://h:65536/", "http:///", "//host/path", "1http://h/"}) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(parse_url(input));
  }
}

TEST(UrlTest, AgreesWithTheWebEngineOnAddressesAndOrigins) {
  const Json readings = web_readings();
  ASSERT_TRUE(readings.is_array() && readings.size() > 1000) << "node could not read the addresses";
  std::vector<std::string> disagreements;
  std::size_t read_by_both = 0;
  for (const Json& r : readings) {
    const std::string input = r["input"];
    const Json& web = r["web"];
    const auto url = parse_url(input);
    std::string differs;
    if (web.is_null() != !url) {
      differs = url ? "read here as " + url->serialize() + ", refused by the web engine"
                    : "refused here, read by the web engine";
    } else if (url) {
      ++read_by_both;
      const std::string protocol = web["protocol"];
      const std::string web_origin = web["origin"];
      if (protocol != url->scheme + ":")
        differs = "scheme " + url->scheme;
      else if (url->scheme != "file" && web_origin != url->origin())
        differs = "origin " + url->origin() + " vs " + web_origin;
      else if (url->scheme == "file" && web["hostname"] != url->host)
        differs = "file host " + url->host;
      else if (web["credentials"].get<bool>() != url->has_credentials())
        differs = "credentials";
      else if (web["hasQuery"].get<bool>() != url->query.has_value())
        differs = "query";
      else if (web["hasFragment"].get<bool>() != url->fragment.has_value())
        differs = "fragment";
    }
    if (!differs.empty()) disagreements.push_back(compact_json(Json(input)) + ": " + differs);
  }
  EXPECT_GT(read_by_both, 1000u);
  std::string shown;
  for (std::size_t i = 0; i < disagreements.size() && i < 25; ++i) shown += "\n  " + disagreements[i];
  EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " of " << readings.size()
                                     << " addresses differ:" << shown;
}

}  // namespace
}  // namespace murla::net
