// Workspace requests and enrollment against the real workspace server (the
// scripted recogniser, faults injected through its control surface), with
// the credential in an in-memory keyring.

#include <gtest/gtest.h>

#include "commands/keychain.h"
#include "commands/workspace.h"
#include "platform/keyring/memory_keyring.h"
#include "server/secrets.h"
#include "storage/settings.h"
#include "storage/storage.h"
#include "tests/server/server_harness.h"

namespace murla::testing {
namespace {

namespace ws = commands::workspace;
namespace keychain = commands::keychain;
using platform::keyring::MemoryKeyring;

class WorkspaceRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started()) << server_.error_output();
    auto opened = storage::Storage::open(tmp_ / "murla.db");
    ASSERT_TRUE(opened);
    store_ = std::move(opened.value());
    ASSERT_TRUE(store_->set(storage::kBackendBaseUrl, Json(base_url())));
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  void fault(Json fault) {
    ASSERT_EQ(server_.control("POST", "faults", Json{{"faults", Json::array({std::move(fault)})}}).status, 200);
  }
  Json requests() const { return server_.control("GET", "requests").json()["requests"]; }
  void forget_requests() const { server_.control("DELETE", "requests"); }

  void store_token(const std::string& token) { ASSERT_TRUE(keychain::set_workspace_token(keys_, token)); }
  std::string stored_token() { return keychain::read_workspace_token(keys_).value(); }

  Result<std::string> ticket() { return ws::request_workspace_stream_ticket(keys_, *store_, base_url()); }
  Result<Json> status() { return ws::get_workspace_status(keys_, *store_, base_url()); }
  Result<ws::EnrolledWorkspace> enroll(const std::string& code, const std::string& name = "Ann   Lee") {
    return ws::enroll_workspace(keys_, *store_, {base_url(), code, name, " Work\tlaptop "});
  }

  ServerProcess server_;
  TempDir tmp_;
  std::unique_ptr<storage::Storage> store_;
  MemoryKeyring keys_;
};

TEST_F(WorkspaceRequestsTest, EnrollmentStoresTheTokenAndTicketsCarryIt) {
  std::string code = server_.invite();
  code.insert(8, "-").insert(4, "-");
  for (char& c : code) c = static_cast<char>(std::tolower(c));
  auto enrolled = enroll(code);
  ASSERT_TRUE(enrolled) << enrolled.error().text;
  EXPECT_EQ(enrolled->role, "member");
  EXPECT_EQ(enrolled->user_name, "Ann Lee");
  const std::string token = stored_token();

  auto first = ticket();
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_TRUE(ws::is_wire_secret(first.value()));
  auto workspace = status();
  ASSERT_TRUE(workspace) << workspace.error().text;
  EXPECT_TRUE(workspace->is_object());

  const Json sent = requests();
  ASSERT_EQ(sent.size(), 3u) << sent.dump();
  const Json& exchange = sent[0];
  EXPECT_EQ(exchange["method"], "POST");
  EXPECT_EQ(exchange["target"], "/api/v1/enrollment/exchange");
  EXPECT_FALSE(exchange["headers"].contains("authorization"));
  const Json body = Json::parse(exchange["body"].get<std::string>());
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"invite_code", "user_name", "device_label", "client_version"}));
  EXPECT_EQ(body["user_name"], "Ann Lee");
  EXPECT_EQ(body["device_label"], "Work laptop");
  EXPECT_EQ(body["client_version"], "0.0.77");
  EXPECT_EQ(exchange["headers"]["content-type"], "application/json");

  const std::vector<std::pair<std::string, std::string>> expected = {{"POST", "/api/v1/workspace/stream-ticket"},
                                                                     {"GET", "/api/v1/workspace/status"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json& r = sent[i + 1];
    EXPECT_EQ(r["method"], expected[i].first);
    EXPECT_EQ(r["target"], expected[i].second);
    EXPECT_EQ(r["headers"]["authorization"], "Bearer sha256:" + server::sha256_hex(token));
    EXPECT_EQ(r["body"], "");
  }
  for (const Json& r : sent) {
    EXPECT_EQ(r["headers"]["user-agent"], "Murla/0.0.77");
    EXPECT_EQ(r["headers"]["cache-control"], "no-store");
  }
}

TEST_F(WorkspaceRequestsTest, NoTokenMeansNoRequestAtAll) {
  forget_requests();
  EXPECT_EQ(status().error().text, "团队访问令牌未配置");
  EXPECT_EQ(ticket().error().text, "团队访问令牌未配置");
  // Another origin is refused before the token is even read.
  store_token(std::string(48, 'a'));
  EXPECT_EQ(ws::get_workspace_status(keys_, *store_, "http://localhost:" + std::to_string(server_.port())).error().text,
            "Murla 服务地址与本机配置不一致");
  EXPECT_TRUE(requests().empty());
}

TEST_F(WorkspaceRequestsTest, FailedAnswers) {
  store_token(server_.enroll());
  struct Case {
    const char* name;
    Json fault;
    std::string error;
  };
  const std::string ticket_path = "/api/v1/workspace/stream-ticket";
  const Case cases[] = {
      {"a redirect",
       {{"path", ticket_path}, {"redirect", "/api/v1/workspace/status"}},
       "Murla 工作区请求失败: HTTP 302 Found"},
      {"a server error",
       {{"path", ticket_path}, {"status", 500}, {"body", "{}"}},
       "Murla 工作区请求失败: HTTP 500 Internal Server Error"},
      {"a chunked reply over the cap",
       {{"path", ticket_path}, {"oversize_bytes", 1048577}, {"chunked", true}},
       "Murla 工作区响应超过大小上限"},
      {"a declared length over the cap",
       {{"path", ticket_path}, {"oversize_bytes", 1048577}},
       "Murla 工作区响应超过大小上限"},
      {"a reply that is not JSON",
       {{"path", ticket_path}, {"status", 200}, {"body", "<html>"}},
       "Murla 工作区响应格式无效"},
      {"a ticket of the wrong form",
       {{"path", ticket_path}, {"status", 200}, {"body", R"({"ticket":"short"})"}},
       "Murla 流式票据响应无效"},
      {"a dropped connection", {{"path", ticket_path}, {"drop", true}}, "无法连接 Murla 工作区"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fault(c.fault);
    forget_requests();
    auto answer = ticket();
    ASSERT_FALSE(answer) << answer.value();
    EXPECT_EQ(answer.error().text, c.error);
    // Nothing is retried and no redirect is followed.
    EXPECT_EQ(requests().size(), 1u);
  }
}

TEST_F(WorkspaceRequestsTest, ARejectedTokenIsUnauthorized) {
  store_token(std::string(48, 'x'));
  EXPECT_EQ(ticket().error().text, "Murla 工作区请求失败: HTTP 401 Unauthorized");
}

TEST_F(WorkspaceRequestsTest, AReplyOfExactlyTheCapIsRead) {
  store_token(server_.enroll());
  fault({{"path", "/api/v1/workspace/status"}, {"oversize_bytes", 1048576}, {"chunked", true}});
  auto answer = status();
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(compact_json(answer.value()).size(), 1048576u);
}

TEST_F(WorkspaceRequestsTest, EnrollmentFailuresLeaveTheKeyringUntouched) {
  store_token(std::string(48, 'k'));
  const std::string exchange = "/api/v1/enrollment/exchange";
  const std::string admin_reply = compact_json(
      Json{{"token", std::string(48, 'n')},
           {"workspace", {{"name", "Team"}, {"role", "admin"}, {"user_id", "u-1"}, {"user_name", "Ann"}}}});
  struct Case {
    const char* name;
    Json fault;  // null: the server's own answer
    std::string code;
    std::string error;
  };
  const Case cases[] = {
      {"an unknown invite", nullptr, "ABCDEFGHJKMN", "邀请码不可用"},
      {"a malformed invite", nullptr, "ABCDEFGHJKM0", "邀请码格式无效"},
      {"an administrator's reply",
       {{"path", exchange}, {"status", 200}, {"body", admin_reply}},
       server_.invite(),
       "Murla 团队入网响应无效"},
      {"a reply that is not the exchange's",
       {{"path", exchange}, {"status", 200}, {"body", "[]"}},
       server_.invite(),
       "Murla 团队入网响应格式无效"},
      {"too many requests",
       {{"path", exchange}, {"status", 429}, {"body", "{}"}},
       server_.invite(),
       "请求过于频繁，请稍后重试"},
      {"not available", {{"path", exchange}, {"status", 503}, {"body", "{}"}}, server_.invite(), "团队入网暂不可用"},
      {"another status",
       {{"path", exchange}, {"status", 418}, {"body", "{}"}},
       server_.invite(),
       "团队入网失败: HTTP 418"},
      {"a redirect", {{"path", exchange}, {"redirect", "/elsewhere"}}, server_.invite(), "团队入网失败: HTTP 302"},
      {"a reply over the cap",
       {{"path", exchange}, {"oversize_bytes", 1048577}, {"chunked", true}},
       server_.invite(),
       "Murla 团队入网响应超过大小上限"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.control("DELETE", "faults");
    if (!c.fault.is_null()) fault(c.fault);
    auto answer = enroll(c.code);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, c.error);
    EXPECT_EQ(stored_token(), std::string(48, 'k'));
  }
  EXPECT_EQ(keys_.calls(MemoryKeyring::Operation::Store), 1);  // the token stored at the start
  EXPECT_EQ(enroll(server_.invite(), std::string(81, 'a')).error().text, "成员名称格式无效");
}

}  // namespace
}  // namespace murla::testing
