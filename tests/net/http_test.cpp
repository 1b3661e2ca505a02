// The HTTP helper against the real workspace server (faults injected through
// its control surface): loopback requests never go through a proxy and a
// slow answer times out; and the helper's small texts.

#include "net/http.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/server/server_harness.h"

namespace murla::testing {
namespace {

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.started()) << server_.error_output(); }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  void fault(Json fault) {
    ASSERT_EQ(server_.control("POST", "faults", Json{{"faults", Json::array({std::move(fault)})}}).status, 200);
  }

  ServerProcess server_;
};

TEST_F(HttpTest, TheHelperTimesOutAndNeverUsesAProxyForLoopback) {
  // A proxy that does not exist: a request through it would fail to connect.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    net::HttpRequest request;
    request.url = "http://" + host + ":" + std::to_string(server_.port()) + "/healthz";
    auto reply = net::perform(request);
    ASSERT_TRUE(reply) << host << ": " << reply.error().detail;
    EXPECT_EQ(reply->status, 200) << host;
  }
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");

  fault({{"path", "/healthz"}, {"delay_ms", 5000}});
  net::HttpRequest slow;
  slow.url = base_url() + "/healthz";
  slow.timeout = std::chrono::milliseconds(200);
  auto reply = net::perform(slow);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, net::HttpFailure::Transport);
}

TEST(NoProxyListTest, AddsTheLoopbackNames) {
  EXPECT_EQ(net::no_proxy_list(std::nullopt), "localhost,127.0.0.1,::1");
  EXPECT_EQ(net::no_proxy_list(""), "localhost,127.0.0.1,::1");
  EXPECT_EQ(net::no_proxy_list(".corp.example"), ".corp.example,localhost,127.0.0.1,::1");
  EXPECT_EQ(net::no_proxy_list("*"), "*");
}

TEST(ReasonPhraseTest, StandardPhrases) {
  EXPECT_EQ(net::status_with_reason(401), "401 Unauthorized");
  EXPECT_EQ(net::status_with_reason(404), "404 Not Found");
  EXPECT_EQ(net::status_with_reason(308), "308 Permanent Redirect");
  EXPECT_EQ(net::status_with_reason(599), "599");
}

}  // namespace
}  // namespace murla::testing
