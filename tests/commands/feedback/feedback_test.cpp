// Feedback tickets: the three requests against the real workspace server
// (faults injected through its control surface), with the credential in an
// in-memory keyring.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "commands/feedback.h"
#include "commands/keychain.h"
#include "feedback/feedback_test_support.h"
#include "platform/keyring/memory_keyring.h"
#include "server/secrets.h"
#include "storage/settings.h"
#include "storage/storage.h"
#include "tests/server/server_harness.h"

namespace murla::testing {
namespace {

namespace fb = commands::feedback;
namespace records = murla::feedback;
using platform::keyring::MemoryKeyring;

class FeedbackServerTest : public ::testing::Test {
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
  void clear_faults() { server_.control("DELETE", "faults"); }
  Json requests() const { return server_.control("GET", "requests").json()["requests"]; }
  // Enrolls a device and forgets the enrollment's requests.
  void enroll() {
    ASSERT_TRUE(commands::keychain::set_workspace_token(keys_, token_ = server_.enroll()));
    server_.control("DELETE", "requests");
  }

  Result<fb::FeedbackTicketReceipt> submit() { return fb::submit_feedback(keys_, *store_, base_url(), submission()); }
  Result<fb::FeedbackTicketStatus> get(const std::string& id) {
    return fb::get_feedback_ticket(keys_, *store_, base_url(), id);
  }
  Result<fb::FeedbackTicketStatus> withdraw(const std::string& id) {
    return fb::withdraw_feedback_ticket(keys_, *store_, base_url(), id);
  }

  ServerProcess server_;
  TempDir tmp_;
  std::unique_ptr<storage::Storage> store_;
  MemoryKeyring keys_;
  std::string token_;
};

TEST_F(FeedbackServerTest, SubmitReadAndWithdrawATicket) {
  enroll();
  auto receipt = submit();
  ASSERT_TRUE(receipt) << receipt.error().text;
  EXPECT_TRUE(records::is_ticket_id(receipt->ticket_id));
  EXPECT_EQ(
      records::to_json(receipt.value()).dump(),
      Json({{"ticketId", receipt->ticket_id}, {"status", receipt->status}, {"createdAt", receipt->created_at}}).dump());

  auto status = get(receipt->ticket_id);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->category, "writeback");
  EXPECT_EQ(status->severity, "major");
  ASSERT_EQ(status->attachments.size(), 2u);
  EXPECT_EQ(status->attachments[0].mime_type, "image/png");
  EXPECT_EQ(status->attachments[0].byte_size, kPng.size());
  auto withdrawn = withdraw(receipt->ticket_id);
  ASSERT_TRUE(withdrawn) << withdrawn.error().text;
  EXPECT_EQ(withdrawn->status, "withdrawn");

  // What went over the wire: the snake_case form in its order, the trimmed
  // description, the images in base64, and the bearer credential.
  const Json sent = requests();
  std::vector<std::pair<std::string, std::string>> calls;
  for (const Json& r : sent) calls.emplace_back(r["method"], r["target"]);
  const std::string path = "/api/v1/feedback/tickets";
  ASSERT_EQ(calls, (std::vector<std::pair<std::string, std::string>>{
                       {"POST", path},
                       {"GET", path + "/" + receipt->ticket_id},
                       {"POST", path + "/" + receipt->ticket_id + "/withdraw"}}));
  const Json body = Json::parse(sent[0]["body"].get<std::string>());
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"idempotency_key", "category", "severity", "occurrence", "description",
                                            "client_version", "platform", "diagnostic_summary", "images"}));
  EXPECT_EQ(body["description"], "识别成功，但文字没有写入\t当前输入框。");
  EXPECT_EQ(body["diagnostic_summary"]["trace_ids"], Json::array({"trace-1"}));
  EXPECT_EQ(body["images"][1].dump(),
            Json({{"mime_type", "image/jpeg"}, {"size", kJpeg.size()}, {"data_base64", encode_base64(kJpeg)}}).dump());
  for (const Json& r : sent) {
    EXPECT_EQ(r["headers"]["authorization"], "Bearer sha256:" + server::sha256_hex(token_));
    EXPECT_EQ(r["headers"]["cache-control"], "no-store");
    EXPECT_EQ(r["headers"]["user-agent"], "Murla/0.0.77");
  }
}

TEST_F(FeedbackServerTest, RefusalsBeforeAnyRequest) {
  EXPECT_EQ(submit().error().text, "团队访问令牌未配置");
  EXPECT_TRUE(requests().empty());
  enroll();
  EXPECT_EQ(get("FB-ABC").error().text, "反馈工单号无效");
  EXPECT_EQ(withdraw("fb-ABCD1234").error().text, "反馈工单号无效");
  EXPECT_EQ(fb::get_feedback_ticket(keys_, *store_, "http://localhost:" + std::to_string(server_.port()), "FB-ABCD1234")
                .error()
                .text,
            "Murla 服务地址与本机配置不一致");
  fb::FeedbackSubmission invalid = submission();
  invalid.images.resize(6);
  EXPECT_EQ(fb::submit_feedback(keys_, *store_, base_url(), invalid).error().text, "最多只能提交 5 张截图");
  EXPECT_TRUE(requests().empty());
}

TEST_F(FeedbackServerTest, FailedAnswersGiveTheirTexts) {
  enroll();
  const std::string create = "/api/v1/feedback/tickets";
  const std::string status = create + "/FB-ABCD1234";
  struct Case {
    std::string path;
    Json fault;
    std::string error;
  };
  auto answer = [](int code, const char* body = "{}") { return Json{{"status", code}, {"body", body}}; };
  const Case cases[] = {
      {create, answer(401), "团队身份已失效，请重新加入团队"},
      {status, answer(404), "反馈工单不存在"},
      {create, answer(413), "反馈截图超过大小限制"},
      {create, answer(422), "反馈内容格式无效"},
      {create, answer(429), "反馈提交过于频繁，请稍后重试"},
      {status, answer(503), "团队反馈暂不可用"},
      {create, answer(403), "反馈请求失败: HTTP 403"},
      {status, Json{{"redirect", "/api/v1/feedback/tickets/FB-OTHER0000"}}, "反馈请求失败: HTTP 302"},
      {create, Json{{"oversize_bytes", 1048577}}, "Murla 反馈响应超过大小上限"},
      {status, Json{{"oversize_bytes", 1048577}, {"chunked", true}}, "Murla 反馈响应超过大小上限"},
      {create, answer(201, "<html>"), "Murla 反馈响应格式无效"},
      {create, answer(201, R"({"ticket_id":"FB-ABCD1234","status":"open"})"), "Murla 反馈响应格式无效"},
      {create, answer(201, R"({"ticket_id":"FB-abcd1234","status":"open","created_at":1})"), "反馈工单号无效"},
      {status, answer(200, R"({"ticket_id":"FB-1","category":"ui","severity":"major","status":"open",
                               "created_at":1,"updated_at":2})"),
       "反馈工单号无效"},
      {status, Json{{"drop", true}}, "无法连接 Murla 反馈服务"},
  };
  for (const Case& c : cases) {
    Json f = c.fault;
    f["path"] = c.path;
    fault(f);
    const std::string got = c.path == create ? submit().error().text : get("FB-ABCD1234").error().text;
    EXPECT_EQ(got, c.error) << c.fault.dump();
  }
}

TEST_F(FeedbackServerTest, AStatusWithoutAttachmentsHasAnEmptyList) {
  enroll();
  fault(Json{{"path", "/api/v1/feedback/tickets/FB-ABCD1234/withdraw"},
             {"status", 200},
             {"body", R"({"ticket_id":"FB-OTHER0001","category":"ui","severity":"major","status":"withdrawn",
                         "created_at":1,"updated_at":2,"extra":true})"}});
  auto withdrawn = withdraw("FB-ABCD1234");
  ASSERT_TRUE(withdrawn) << withdrawn.error().text;
  // The reply's id is taken as it comes, not compared with the one asked for.
  EXPECT_EQ(records::to_json(withdrawn.value()).dump(),
            R"({"ticketId":"FB-OTHER0001","category":"ui","severity":"major","status":"withdrawn",)"
            R"("createdAt":1,"updatedAt":2,"attachments":[]})");
}

}  // namespace
}  // namespace murla::testing
