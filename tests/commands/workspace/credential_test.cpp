// The workspace credential commands through the command bridge on a real
// gnome-keyring (run by with_keyring.sh), enrollment storing what
// secret-tool finds, and the commands' errors when no Secret Service exists.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "storage/settings.h"
#include "support/command_test_support.h"
#include "tests/server/server_harness.h"

namespace murla::testing {
namespace {

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[512];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return out;
}

std::string secret_tool_lookup() {
  return run("secret-tool lookup service com.murla.desktop account workspace-token 2>/dev/null");
}

Json token_args(const std::string& token) { return Json{{"token", token}}; }

TEST(WorkspaceCredentialTest, StoreReplaceLimitsAndDelete) {
  CommandHarness harness;
  ASSERT_EQ(harness.invoke("delete_workspace_token"), ok(nullptr));  // nothing there: still a success
  EXPECT_EQ(harness.invoke("has_workspace_token"), ok(false));

  EXPECT_EQ(harness.invoke_with("set_workspace_token", token_args("  first-token  ")), ok(nullptr));
  EXPECT_EQ(secret_tool_lookup(), "first-token");
  EXPECT_EQ(harness.invoke_with("set_workspace_token", token_args("second-token")), ok(nullptr));
  EXPECT_EQ(secret_tool_lookup(), "second-token");
  EXPECT_EQ(harness.invoke("has_workspace_token"), ok(true));

  EXPECT_EQ(harness.invoke_with("set_workspace_token", token_args(std::string(4096, 'a'))), ok(nullptr));
  EXPECT_EQ(secret_tool_lookup(), std::string(4096, 'a'));
  EXPECT_EQ(harness.invoke_with("set_workspace_token", token_args(std::string(4097, 'b'))), failed("团队访问令牌过长"));
  EXPECT_EQ(harness.invoke_with("set_workspace_token", token_args(" \t\n ")), failed("团队访问令牌不能为空"));
  EXPECT_EQ(secret_tool_lookup(), std::string(4096, 'a'));

  EXPECT_EQ(harness.invoke("delete_workspace_token"), ok(nullptr));
  EXPECT_EQ(secret_tool_lookup(), "");
  EXPECT_EQ(harness.invoke("has_workspace_token"), ok(false));
  EXPECT_EQ(harness.invoke("delete_workspace_token"), ok(nullptr));
}

TEST(WorkspaceCredentialTest, ATokenStoredByAScriptIsFound) {
  run("printf %s scripted-token | secret-tool store --label=admin service com.murla.desktop account workspace-token");
  CommandHarness harness;
  EXPECT_EQ(harness.invoke("has_workspace_token"), ok(true));
  ASSERT_EQ(harness.invoke("delete_workspace_token"), ok(nullptr));
}

TEST(WorkspaceCredentialTest, EnrollThenRequestATicketThroughTheBridge) {
  ServerProcess server;
  ASSERT_TRUE(server.started()) << server.error_output();
  CommandHarness harness;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(harness.invoke_with("set_trusted_backend_url", Json{{"value", base}, {"interactive", false}}), ok(base));
  EXPECT_EQ(harness.invoke_with("request_workspace_stream_ticket", Json{{"baseUrl", base}}),
            failed("团队访问令牌未配置"));

  const Json enrolled = harness.invoke_with(
      "enroll_workspace",
      Json{{"baseUrl", base}, {"inviteCode", server.invite()}, {"userName", "Ann"}, {"deviceLabel", "Laptop"}});
  ASSERT_EQ(enrolled["ok"], true) << enrolled.dump();
  EXPECT_EQ(enrolled["value"]["role"], "member");
  EXPECT_EQ(enrolled["value"]["user_name"], "Ann");
  const std::string token = secret_tool_lookup();
  EXPECT_EQ(token.size() >= 40 && token.size() <= 256, true) << token.size();

  const Json ticket = harness.invoke_with("request_workspace_stream_ticket", Json{{"baseUrl", base + "/"}});
  ASSERT_EQ(ticket["ok"], true) << ticket.dump();
  EXPECT_TRUE(ticket["value"].is_string());
  const Json status = harness.invoke_with("get_workspace_status", Json{{"baseUrl", base}});
  ASSERT_EQ(status["ok"], true) << status.dump();
  EXPECT_TRUE(status["value"].is_object());
  ASSERT_EQ(harness.invoke("delete_workspace_token"), ok(nullptr));
}

TEST(NoSecretServiceTest, TheCommandsAnswerTheKeyringsFailure) {
  CommandHarness harness;
  struct Case {
    const char* command;
    Json args;
    std::string prefix;
  };
  const Case cases[] = {
      {"has_workspace_token", Json::object(), "无法读取 macOS 钥匙串: "},
      {"set_workspace_token", token_args("some-token"), "无法写入 macOS 钥匙串: "},
      {"delete_workspace_token", Json::object(), "无法删除 macOS 钥匙串令牌: "},
  };
  for (const Case& c : cases) {
    const Json answer = harness.invoke_with(c.command, c.args);
    ASSERT_EQ(answer["ok"], false) << c.command;
    const std::string error = answer["error"];
    EXPECT_TRUE(error.starts_with(c.prefix) && error.size() > c.prefix.size()) << c.command << ": " << error;
  }
  ASSERT_TRUE(harness.store->set(storage::kBackendBaseUrl, Json("http://127.0.0.1:9")));
  const Json status = harness.invoke_with("get_workspace_status", Json{{"baseUrl", "http://127.0.0.1:9"}});
  EXPECT_TRUE(status["error"].get<std::string>().starts_with("无法读取 macOS 钥匙串: ")) << status.dump();
}

}  // namespace
}  // namespace murla::testing
