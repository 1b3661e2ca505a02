// The workspace server's HTTP exchanges, against a real server process.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "base/admin_proof.h"
#include "base/base64.h"
#include "tests/server/server_harness.h"

namespace murla::testing {
namespace {

const std::regex kTokenPattern("^[A-Za-z0-9_-]{40,256}$");

std::string enrollment_body(const std::string& code, const std::string& user = "Ann Lee",
                            const std::string& device = "Laptop") {
  return compact_json(
      Json{{"invite_code", code}, {"user_name", user}, {"device_label", device}, {"client_version", "0.0.77"}});
}

// One request and the status it must get: POST with a body, GET without.
struct RequestCase {
  const char* name;
  std::string target;
  std::string body;
  Headers headers;
  int status;
};

void expect_statuses(std::uint16_t port, const std::vector<RequestCase>& cases) {
  for (const RequestCase& c : cases) {
    const std::string method = c.body.empty() ? "GET" : "POST";
    EXPECT_EQ(http_request(port, method, c.target, c.body, c.headers).status, c.status) << c.name;
  }
}

std::string uuid(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

Json event(std::int64_t seq, const std::string& text) {
  return Json{{"event_id", "ev-" + std::to_string(seq)},
              {"event_seq", seq},
              {"event_type", "transcript_revision"},
              {"revision", seq},
              {"start_offset_ms", nullptr},
              {"end_offset_ms", seq * 100},
              {"text", text},
              {"created_at", 1700000000000 + seq}};
}

std::string batch(std::initializer_list<Json> events) {
  Json list = Json::array();
  for (const Json& e : events) list.push_back(e);
  return compact_json(Json{{"events", list}});
}

class ServerHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess(ServerOptions{.extra_args = {"--failure-limit", "100000"}});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->started());
    server_->control("DELETE", "faults");
  }
  static ServerProcess* server_;
};
ServerProcess* ServerHttpTest::server_ = nullptr;

TEST_F(ServerHttpTest, HealthReportsStatusAndEngines) {
  const HttpReply reply = server_->get("/healthz");
  EXPECT_EQ(reply.status, 200);
  // No language model is configured: the built-in engine recognises, nothing polishes with a model.
  EXPECT_EQ(reply.body, R"({"status":"ok","asr":true,"llm":false})");
}

TEST_F(ServerHttpTest, EnrollmentWithTheStartUpInviteGivesAMemberTokenOnce) {
  // The invite printed at start, typed in lower case with dashes.
  std::string typed = server_->invite();
  ASSERT_EQ(typed.size(), 12u);
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  typed = typed.substr(0, 4) + "-" + typed.substr(4, 4) + "-" + typed.substr(8);
  const HttpReply reply = server_->post("/api/v1/enrollment/exchange", enrollment_body(typed, "  Ann   Lee "));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json body = reply.json();
  EXPECT_TRUE(std::regex_match(body.value("token", ""), kTokenPattern));
  const Json& workspace = body["workspace"];
  std::vector<std::string> keys;
  for (const auto& item : workspace.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "role", "user_id", "user_name"}));
  EXPECT_EQ(workspace["role"], "member");
  EXPECT_EQ(workspace["user_name"], "Ann Lee");
  EXPECT_FALSE(workspace["user_id"].get<std::string>().empty());

  // A single-use invite cannot be used twice.
  EXPECT_EQ(server_->post("/api/v1/enrollment/exchange", enrollment_body(server_->invite())).status, 400);
}

TEST_F(ServerHttpTest, EnrollmentRefusesBadRequestsWithFourHundred) {
  const std::string code =
      server_
          ->admin("POST", "/api/v1/admin/invites", Json{{"label", "x"}, {"expires_in_seconds", 600}, {"max_uses", 5}})
          .json()
          .value("code", "");
  struct Case {
    const char* name;
    std::string body;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"not json", "{", "invalid_request"},
      {"missing device", compact_json(Json{{"invite_code", code}, {"user_name", "A"}}), "invalid_request"},
      {"eleven characters", enrollment_body(code.substr(0, 11)), "invite_invalid"},
      {"letter O", enrollment_body("O" + code.substr(1)), "invite_invalid"},
      {"unknown code", enrollment_body("222222222222"), "invite_invalid"},
      {"blank name", enrollment_body(code, "   "), "invalid_user_name"},
      {"81-character name", enrollment_body(code, std::string(81, 'a')), "invalid_user_name"},
      {"control character", enrollment_body(code, "Ann\x7f"), "invalid_user_name"},
      {"121-character device", enrollment_body(code, "Ann", std::string(121, 'd')), "invalid_device_label"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = server_->post("/api/v1/enrollment/exchange", c.body);
    EXPECT_EQ(reply.status, 400) << c.name;
    EXPECT_EQ(reply.json().value("error", ""), c.error) << c.name;
  }
}

TEST_F(ServerHttpTest, StreamTicketsNeedALiveCredentialAndAreFreshEachTime) {
  EXPECT_EQ(server_->post("/api/v1/workspace/stream-ticket", "").status, 401);
  EXPECT_EQ(server_->post("/api/v1/workspace/stream-ticket", "", bearer("not-a-real-token-but-long-enough-0123456789"))
                .status,
            401);
  EXPECT_EQ(server_->get("/api/v1/workspace/stream-ticket").status, 405);
  const std::string token = server_->enroll();
  const std::string first = server_->ticket(token);
  const std::string second = server_->ticket(token);
  EXPECT_TRUE(std::regex_match(first, kTokenPattern)) << first;
  EXPECT_NE(first, second);
}

TEST_F(ServerHttpTest, WorkspaceStatusNamesTheMemberAndTheCapabilities) {
  EXPECT_EQ(server_->get("/api/v1/workspace/status").status, 401);
  const std::string token = server_->enroll("Bo Chen");
  const HttpReply reply = server_->get("/api/v1/workspace/status", bearer(token));
  ASSERT_EQ(reply.status, 200);
  const Json status = reply.json();
  EXPECT_EQ(status["workspace"]["role"], "member");
  EXPECT_EQ(status["workspace"]["user_name"], "Bo Chen");
  EXPECT_EQ(status["capabilities"], (Json{{"asr", true}, {"llm", false}}));
  for (const char* kind : {"asr", "llm"}) {
    const Json& p = status["providers"][kind];
    EXPECT_TRUE(p["enabled"].is_boolean() && p["provider_label"].is_string() && p["model"].is_string() &&
                p["last_test_status"].is_string())
        << kind;
  }
}

TEST_F(ServerHttpTest, TranscriptUploadsAcknowledgeTheContiguousPrefixAndKeepTheText) {
  const std::string token = server_->enroll();
  const std::string path = "/api/v1/transcript-sessions/" + uuid(1) + "/events";
  struct Step {
    const char* name;
    std::string body;
    int status;
    std::int64_t contiguous;
  };
  const std::vector<Step> steps = {
      {"first two", batch({event(1, "hello"), event(2, "hello world")}), 200, 2},
      {"a gap at three", batch({event(4, "four")}), 200, 2},
      {"the gap filled", batch({event(3, "three")}), 200, 4},
      {"the same event again", batch({event(2, "hello world")}), 200, 4},
      {"other text under a held number", batch({event(2, "changed")}), 409, -1},
      {"empty batch", batch({}), 200, 4},
  };
  for (const Step& s : steps) {
    const HttpReply reply = server_->post(path, s.body, bearer(token));
    EXPECT_EQ(reply.status, s.status) << s.name << ": " << reply.body;
    if (s.contiguous >= 0) {
      EXPECT_EQ(reply.json().value("highest_contiguous_seq", -1), s.contiguous) << s.name;
      EXPECT_FALSE(reply.json().value("receipt", "").empty()) << s.name;
    }
  }
  const Json stored = server_->control("GET", "transcripts/" + uuid(1)).json();
  ASSERT_EQ(stored["events"].size(), 4u);
  EXPECT_EQ(stored["events"][1]["text"], "hello world");
  EXPECT_EQ(stored["events"][1]["end_offset_ms"], 200);
  EXPECT_TRUE(stored["events"][1]["start_offset_ms"].is_null());
}

TEST_F(ServerHttpTest, TranscriptUploadsRefuseBadInputAndOtherMembers) {
  const std::string token = server_->enroll();
  const std::string other = server_->enroll("Other");
  const std::string path = "/api/v1/transcript-sessions/" + uuid(2) + "/events";
  ASSERT_EQ(server_->post(path, batch({event(1, "mine")}), bearer(token)).status, 200);
  Json zero_seq = event(0, "x");
  Json float_revision = event(1, "x");
  float_revision["revision"] = 1.5;
  const std::vector<RequestCase> cases = {
      {"no credential", path, batch({event(1, "mine")}), {}, 401},
      {"not a uuid", "/api/v1/transcript-sessions/abc/events", batch({event(1, "x")}), bearer(token), 400},
      {"not a batch", path, "[]", bearer(token), 400},
      {"sequence zero", path, batch({zero_seq}), bearer(token), 400},
      {"fractional revision", path, batch({float_revision}), bearer(token), 400},
      {"another member's session", path, batch({event(2, "theirs")}), bearer(other), 403},
  };
  expect_statuses(server_->port(), cases);
}

TEST_F(ServerHttpTest, DeletingASessionRemovesItsTextAndKeepsItGone) {
  const std::string token = server_->enroll();
  const std::string session = "/api/v1/transcript-sessions/" + uuid(3);
  ASSERT_EQ(server_->post(session + "/events", batch({event(1, "secret words")}), bearer(token)).status, 200);
  EXPECT_EQ(http_request(server_->port(), "DELETE", session, "", bearer(server_->enroll("Other"))).status, 403);
  const HttpReply deleted = http_request(server_->port(), "DELETE", session, "", bearer(token));
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"state":"deleted"})");
  EXPECT_TRUE(server_->control("GET", "transcripts/" + uuid(3)).json()["events"].empty());
  EXPECT_EQ(http_request(server_->port(), "DELETE", session, "", bearer(token)).status, 404);
  EXPECT_EQ(server_->post(session + "/events", batch({event(1, "again")}), bearer(token)).status, 409);
  EXPECT_EQ(
      http_request(server_->port(), "DELETE", "/api/v1/transcript-sessions/" + uuid(99), "", bearer(token)).status,
      404);
}

Json feedback(const std::string& key, Json images = Json::array()) {
  return Json{{"idempotency_key", key},
              {"category", "asr"},
              {"severity", "major"},
              {"occurrence", "today"},
              {"description", "  The text came out wrong twice.  "},
              {"client_version", "0.0.77"},
              {"platform", "macos"},
              {"diagnostic_summary", Json{{"generated_at", "now"}, {"modules", Json::array()}}},
              {"images", std::move(images)}};
}

Json png_image(std::size_t size) {
  std::string bytes(size, '\0');
  const char signature[] = "\x89PNG\r\n\x1a\n";
  std::copy(signature, signature + 8, bytes.begin());
  return Json{
      {"mime_type", "image/png"},
      {"size", size},
      {"data_base64", encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))}};
}

TEST_F(ServerHttpTest, FeedbackTicketIsCreatedReadAndWithdrawn) {
  const std::string token = server_->enroll();
  const HttpReply created =
      server_->post("/api/v1/feedback/tickets",
                    compact_json(feedback("key-0123456789abcdef", Json::array({png_image(100)}))), bearer(token));
  ASSERT_EQ(created.status, 201) << created.body;
  const Json receipt = created.json();
  const std::string id = receipt.value("ticket_id", "");
  EXPECT_TRUE(std::regex_match(id, std::regex("^FB-[A-Z0-9-]{8,32}$"))) << id;
  // A new ticket starts in the first status the app's ticket view labels.
  EXPECT_EQ(receipt["status"], "submitted");
  EXPECT_TRUE(receipt["created_at"].is_number_integer());

  // The same idempotency key answers the same ticket.
  EXPECT_EQ(server_->post("/api/v1/feedback/tickets", compact_json(feedback("key-0123456789abcdef")), bearer(token))
                .json()
                .value("ticket_id", ""),
            id);

  const Json status = server_->get("/api/v1/feedback/tickets/" + id, bearer(token)).json();
  EXPECT_EQ(status["status"], "submitted");
  EXPECT_EQ(status["category"], "asr");
  EXPECT_EQ(status["severity"], "major");
  ASSERT_EQ(status["attachments"].size(), 1u);
  EXPECT_EQ(status["attachments"][0]["mime_type"], "image/png");
  EXPECT_EQ(status["attachments"][0]["byte_size"], 100);

  const HttpReply withdrawn = server_->post("/api/v1/feedback/tickets/" + id + "/withdraw", "", bearer(token));
  EXPECT_EQ(withdrawn.status, 200);
  EXPECT_EQ(withdrawn.json()["status"], "withdrawn");
  EXPECT_GE(withdrawn.json()["updated_at"].get<std::int64_t>(), status["updated_at"].get<std::int64_t>());

  // Another member does not see it.
  EXPECT_EQ(server_->get("/api/v1/feedback/tickets/" + id, bearer(server_->enroll("Other"))).status, 404);
}

TEST_F(ServerHttpTest, FeedbackRefusesInvalidSubmissionsWithTheirStatuses) {
  const std::string token = server_->enroll();
  Json short_description = feedback("key-short-description-1");
  short_description["description"] = "  too short ";
  Json jpeg_as_png = feedback("key-wrong-signature-0001", Json::array({png_image(50)}));
  jpeg_as_png["images"][0]["mime_type"] = "image/jpeg";
  Json wrong_size = feedback("key-wrong-size-000000001", Json::array({png_image(50)}));
  wrong_size["images"][0]["size"] = 51;
  const std::vector<RequestCase> cases = {
      {"no credential", "/api/v1/feedback/tickets", compact_json(feedback("key-0000000000000001")), {}, 401},
      {"short key", "/api/v1/feedback/tickets", compact_json(feedback("key-short")), bearer(token), 422},
      {"nine characters", "/api/v1/feedback/tickets", compact_json(short_description), bearer(token), 422},
      {"signature of another type", "/api/v1/feedback/tickets", compact_json(jpeg_as_png), bearer(token), 422},
      {"size differs from data", "/api/v1/feedback/tickets", compact_json(wrong_size), bearer(token), 422},
      {"image over 5 MiB", "/api/v1/feedback/tickets",
       compact_json(feedback("key-large-image-00000001", Json::array({png_image(5242881)}))), bearer(token), 413},
      {"unknown ticket", "/api/v1/feedback/tickets/FB-ZZZZZZZZ", "", bearer(token), 404},
      {"malformed ticket id", "/api/v1/feedback/tickets/fb-abc", "", bearer(token), 404},
  };
  expect_statuses(server_->port(), cases);
}

TEST_F(ServerHttpTest, NoUpdateIsOfferedByDefault) {
  EXPECT_EQ(server_->get("/api/desktop-updates/macos/arm64/manifest").status, 404);
  EXPECT_EQ(server_->get("/api/desktop-updates/macos/arm64/Murla-9.9.9.dmg").status, 404);
}

TEST_F(ServerHttpTest, AdministrationNeedsTheGivenBasicCredentials) {
  struct Case {
    const char* name;
    Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"none", {}, 401},
      {"wrong password", basic("admin", "wrong"), 401},
      {"wrong user", basic("root", ServerProcess::kAdminPassword), 401},
      {"bearer instead", bearer("abc"), 401},
      {"right", basic("admin", ServerProcess::kAdminPassword), 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(server_->get("/api/v1/admin/invites", c.headers).status, c.status) << c.name;
  }
}

TEST_F(ServerHttpTest, AChallengeProvesTheAdministratorsPasswordWithoutSendingIt) {
  auto challenge = [] {
    const HttpReply reply = server_->post(std::string(admin_proof::kChallengePath), "");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json().value("nonce", "");
  };
  auto proved = [](const std::string& nonce, const std::string& password, const std::string& path) {
    return Headers{{"Authorization",
                    admin_proof::authorization(nonce, admin_proof::proof(password, "admin", nonce, "GET", path))}};
  };
  const std::string members = "/api/v1/admin/members";
  const std::string used = challenge();
  const std::vector<RequestCase> cases = {
      {"the right proof", members, "", proved(used, ServerProcess::kAdminPassword, members), 200},
      {"its nonce again", members, "", proved(used, ServerProcess::kAdminPassword, members), 401},
      {"a wrong password", members, "", proved(challenge(), "wrong", members), 401},
      {"a proof made for another request", "/api/v1/admin/invites", "",
       proved(challenge(), ServerProcess::kAdminPassword, members), 401},
      {"a nonce the server never gave", members, "", proved("made-up-nonce", ServerProcess::kAdminPassword, members),
       401},
      {"a proof without its nonce", members, "", {{"Authorization", "Murla-Proof proof=00"}}, 401},
  };
  expect_statuses(server_->port(), cases);
  // Asking for a challenge needs no credentials, but comes from no other site.
  EXPECT_EQ(server_->post(std::string(admin_proof::kChallengePath), "", {{"Sec-Fetch-Site", "cross-site"}}).status,
            403);
  EXPECT_NE(challenge(), challenge());
}

TEST(ServerAdministrationTest, PagesOfOtherSitesNeitherReachNorLockOutTheAdministrator) {
  ServerProcess server(ServerOptions{.extra_args = {"--failure-limit", "3"}});
  ASSERT_TRUE(server.started()) << server.error_output();
  // What Chromium sends for <img src="http://127.0.0.1:PORT/api/v1/admin/members">
  // on another site's page, then a browser without fetch metadata: neither
  // carries credentials, and neither holds the address back.
  const Headers image{{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(server.get("/api/v1/admin/members", image).status, 403);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(server.get("/api/v1/admin/members").status, 401);
  const Headers right = basic("admin", ServerProcess::kAdminPassword);
  EXPECT_EQ(server.get("/api/v1/admin/members", right).status, 200);

  auto with = [&right](Headers headers) {
    headers.insert(headers.end(), right.begin(), right.end());
    return headers;
  };
  const std::vector<RequestCase> cases = {
      {"another site, with the browser's kept credentials", "/api/v1/admin/members", "", with(image), 403},
      {"a page on another port of this host", "/api/v1/admin/members", "", with({{"Sec-Fetch-Site", "same-site"}}),
       403},
      {"the app's own page", "/api/v1/admin/members", "",
       with({{"Sec-Fetch-Site", "cross-site"}, {"Origin", "murla://localhost"}}), 200},
      {"an address typed by the administrator", "/api/v1/admin/members", "", with({{"Sec-Fetch-Site", "none"}}), 200},
      {"a page of the server itself", "/api/v1/admin/members", "", with({{"Sec-Fetch-Site", "same-origin"}}), 200},
  };
  expect_statuses(server.port(), cases);
}

TEST_F(ServerHttpTest, InvitesAreCreatedListedAndRevoked) {
  const HttpReply created = server_->admin(
      "POST", "/api/v1/admin/invites", Json{{"label", " New member "}, {"expires_in_seconds", 86400}, {"max_uses", 2}});
  ASSERT_EQ(created.status, 200) << created.body;
  const Json invite = created.json();
  EXPECT_TRUE(std::regex_match(invite.value("code", ""), std::regex("^[2-9A-HJ-NP-Z]{12}$")));
  EXPECT_EQ(invite["label"], "New member");
  EXPECT_EQ(invite["max_uses"], 2);
  EXPECT_EQ(invite["use_count"], 0);
  EXPECT_EQ(invite["revoked"], false);
  const std::string id = invite["invite_id"];

  const Json listed = server_->admin("GET", "/api/v1/admin/invites").json();
  bool found = false;
  for (const Json& item : listed["invites"]) {
    if (item["invite_id"] == id) {
      found = true;
      EXPECT_FALSE(item.contains("code")) << "the code is shown once only";
    }
  }
  EXPECT_TRUE(found);

  EXPECT_EQ(server_->admin("DELETE", "/api/v1/admin/invites/" + id).status, 200);
  EXPECT_EQ(server_->post("/api/v1/enrollment/exchange", enrollment_body(invite["code"])).status, 400);
  EXPECT_EQ(server_->admin("DELETE", "/api/v1/admin/invites/inv_missing").status, 404);
  for (const Json& bad : {Json{{"label", ""}, {"expires_in_seconds", 600}, {"max_uses", 1}},
                          Json{{"label", "x"}, {"expires_in_seconds", 1}, {"max_uses", 1}},
                          Json{{"label", "x"}, {"expires_in_seconds", 600}, {"max_uses", 0}}}) {
    EXPECT_EQ(server_->admin("POST", "/api/v1/admin/invites", bad).status, 400) << bad.dump();
  }
}

TEST_F(ServerHttpTest, RemovingAMemberDeviceRevokesItsToken) {
  const std::string token = server_->enroll("Leaving Member");
  std::string credential_id;
  const Json members = server_->admin("GET", "/api/v1/admin/members").json();
  for (const Json& m : members["members"]) {
    if (m["user_name"] == "Leaving Member") {
      credential_id = m["credential_id"];
      EXPECT_EQ(m["device_label"], "test device");
      EXPECT_EQ(m["revoked"], false);
    }
  }
  ASSERT_FALSE(credential_id.empty());
  // Raised to administrator, the device's status says so.
  const std::string role_path = "/api/v1/admin/members/" + credential_id + "/role";
  EXPECT_EQ(server_->admin("POST", role_path, Json{{"role", "owner"}}).status, 400);
  EXPECT_EQ(server_->admin("POST", role_path, Json{{"role", "admin"}}).status, 200);
  EXPECT_EQ(server_->get("/api/v1/workspace/status", bearer(token)).json()["workspace"]["role"], "admin");
  EXPECT_EQ(server_->admin("DELETE", "/api/v1/admin/members/" + credential_id).status, 200);
  EXPECT_EQ(server_->get("/api/v1/workspace/status", bearer(token)).status, 401);
  EXPECT_EQ(server_->post("/api/v1/workspace/stream-ticket", "", bearer(token)).status, 401);
}

TEST_F(ServerHttpTest, PreflightsAreAnsweredForTheAppOriginOnly) {
  const Headers preflight{{"Origin", "murla://localhost"},
                          {"Access-Control-Request-Method", "POST"},
                          {"Access-Control-Request-Headers", "authorization, content-type"}};
  const HttpReply ok = http_request(server_->port(), "OPTIONS", "/api/v1/admin/invites", "", preflight);
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(ok.header("access-control-allow-origin"), "murla://localhost");
  EXPECT_NE(ok.header("access-control-allow-headers").find("Authorization"), std::string::npos);
  EXPECT_NE(ok.header("access-control-allow-methods").find("DELETE"), std::string::npos);

  const HttpReply other = http_request(server_->port(), "OPTIONS", "/api/v1/admin/invites", "",
                                       {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(other.status, 403);
  EXPECT_TRUE(other.header("access-control-allow-origin").empty());

  const HttpReply simple = server_->get("/healthz", {{"Origin", "murla://localhost"}});
  EXPECT_EQ(simple.header("access-control-allow-origin"), "murla://localhost");
}

TEST_F(ServerHttpTest, RequestsAddressedToAnotherHostNameAreRefused) {
  EXPECT_EQ(server_->get("/healthz", {{"Host", "rebound.example:80"}}).status, 421);
  EXPECT_EQ(server_->get("/healthz", {{"Host", "localhost"}}).status, 200);
}

TEST_F(ServerHttpTest, InjectedFaultsAnswerInsteadOfTheEndpoint) {
  const std::string token = server_->enroll();
  const std::string path = "/api/v1/workspace/status";
  struct Case {
    const char* name;
    Json fault;
    int status;
    std::size_t min_body;
  };
  const std::vector<Case> cases = {
      {"status", Json{{"path", path}, {"status", 503}, {"body", "{}"}}, 503, 0},
      {"redirect", Json{{"path", path}, {"redirect", "http://127.0.0.1:1/elsewhere"}}, 302, 0},
      {"oversize chunked", Json{{"path", path}, {"oversize_bytes", 1048577}, {"chunked", true}}, 200, 1048577},
      {"dropped", Json{{"path", path}, {"drop", true}}, 0, 0},
      {"delayed", Json{{"path", path}, {"delay_ms", 50}}, 200, 10},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(server_->control("POST", "faults", Json{{"faults", Json::array({c.fault})}}).status, 200) << c.name;
    const HttpReply reply = server_->get(path, bearer(token));
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_GE(reply.body.size(), c.min_body) << c.name;
    if (std::string_view(c.name) == "oversize chunked") {
      EXPECT_TRUE(reply.header("content-length").empty());
      EXPECT_EQ(reply.header("transfer-encoding"), "chunked");
    }
    server_->control("DELETE", "faults");
  }
  // A fault limited to one use answers once.
  server_->control("POST", "faults",
                   Json{{"faults", Json::array({Json{{"path", path}, {"status", 500}, {"times", 1}}})}});
  EXPECT_EQ(server_->get(path, bearer(token)).status, 500);
  EXPECT_EQ(server_->get(path, bearer(token)).status, 200);
}

TEST_F(ServerHttpTest, ControlEndpointsNeedTheControlToken) {
  EXPECT_EQ(server_->get("/__control/requests").status, 401);
  EXPECT_EQ(server_->get("/__control/requests", {{"X-Murla-Control-Token", "wrong"}}).status, 401);
  server_->control("DELETE", "requests");
  const std::string token = server_->enroll();
  server_->get("/api/v1/workspace/status", bearer(token));
  const Json requests = server_->control("GET", "requests").json()["requests"];
  ASSERT_FALSE(requests.empty());
  const Json& last = requests.back();
  EXPECT_EQ(last["target"], "/api/v1/workspace/status");
  // The log keeps a digest of the credential, never the credential.
  const std::string auth = last["headers"]["authorization"];
  EXPECT_TRUE(auth.starts_with("Bearer sha256:")) << auth;
  EXPECT_EQ(auth.find(token), std::string::npos);
}

TEST_F(ServerHttpTest, MalformedTrafficIsAnsweredAndTheServerKeepsServing) {
  const std::vector<std::string> inputs = {
      "GARBAGE\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
      "POST /api/v1/enrollment/exchange HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 999999999\r\n\r\n",
      "POST /api/v1/feedback/tickets HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
  };
  for (const std::string& input : inputs) (void)raw_exchange(server_->port(), input);
  const std::string too_large = raw_exchange(server_->port(), inputs[2]);
  EXPECT_TRUE(too_large.starts_with("HTTP/1.1 413")) << too_large.substr(0, 40);
  EXPECT_EQ(server_->get("/healthz").status, 200);
  EXPECT_EQ(server_->get("/no/such/path").status, 404);
}

TEST(ServerProcessTest, KeepsOnlyDigestsAndLogsNoSecrets) {
  TempDir data;
  std::string token;
  std::string invite;
  std::string log;
  {
    ServerProcess server(ServerOptions{.data_dir = data.path()});
    ASSERT_TRUE(server.started());
    invite = server.invite();
    token = server.enroll();
    const std::string ticket = server.ticket(token);
    ASSERT_FALSE(ticket.empty());
    EXPECT_EQ(server.stop(), 0) << "a clean exit on SIGTERM";
    log = server.error_output();
    EXPECT_EQ(log.find(ticket), std::string::npos);
  }
  for (const std::string& secret : {token, invite, std::string(ServerProcess::kAdminPassword)}) {
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
  std::stringstream raw;
  for (const char* name : {"workspace.sqlite3", "workspace.sqlite3-wal"}) {
    std::ifstream in(data / name, std::ios::binary);
    raw << in.rdbuf();
  }
  EXPECT_EQ(raw.str().find(token), std::string::npos);
  EXPECT_EQ(raw.str().find(invite), std::string::npos);

  // The credential outlives a restart on the same data folder.
  ServerProcess again(ServerOptions{.create_invite = false, .data_dir = data.path()});
  ASSERT_TRUE(again.started());
  EXPECT_EQ(again.get("/api/v1/workspace/status", bearer(token)).status, 200);
}

TEST(ServerProcessTest, AdministrationIsOffWithoutGivenCredentials) {
  ServerProcess server(ServerOptions{.admin = false, .create_invite = false});
  ASSERT_TRUE(server.started());
  EXPECT_EQ(server.get("/api/v1/admin/invites", basic("admin", "admin")).status, 403);
}

TEST(ServerProcessTest, OffersTheGivenUpdateImageWithItsSizeAndDigest) {
  TempDir folder;
  const auto image = folder / "package.tar.gz";
  {
    std::ofstream out(image, std::ios::binary);
    for (int i = 0; i < 100000; ++i) out.put(static_cast<char>(i * 7));
  }
  ServerProcess server(ServerOptions{.create_invite = false,
                                     .extra_args = {"--update-image", image.string(), "--update-version", "0.0.78"}});
  ASSERT_TRUE(server.started());
  const HttpReply manifest = server.get("/api/desktop-updates/macos/arm64/manifest");
  ASSERT_EQ(manifest.status, 200);
  const Json m = manifest.json();
  EXPECT_EQ(m["version"], "0.0.78");
  EXPECT_EQ(m["path"], "Murla-0.0.78.dmg");
  EXPECT_EQ(m["size"], 100000);
  EXPECT_TRUE(std::regex_match(m.value("sha512", ""), std::regex("^[0-9a-f]{128}$")));
  const HttpReply body = server.get("/api/desktop-updates/macos/arm64/Murla-0.0.78.dmg");
  ASSERT_EQ(body.status, 200);
  ASSERT_EQ(body.body.size(), 100000u);
  EXPECT_EQ(body.header("content-length"), "100000");
  EXPECT_EQ(static_cast<unsigned char>(body.body[99999]), static_cast<unsigned char>(99999 * 7));
  const std::string command = "sha512sum '" + image.string() + "' > '" + (folder / "sum").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream sum(folder / "sum");
  std::string expected;
  sum >> expected;
  EXPECT_EQ(m["sha512"], expected);
}

TEST(ServerProcessTest, RefusesSecretFilesOthersMayRead) {
  TempDir folder;
  const auto file = folder / "admin-password";
  std::ofstream(file) << "a-password\n";
  for (const auto mode : {0640, 0604, 0644, 0660}) {
    SCOPED_TRACE(mode);
    std::filesystem::permissions(file, static_cast<std::filesystem::perms>(mode));
    const auto out = folder / "stderr";
    // A server that took the file would serve until the time-out ends it.
    const std::string command = "timeout 10 " + std::string(MURLA_SERVER_BINARY) + " --listen 127.0.0.1:0 --data '" +
                                (folder / "data").string() + "' --admin-user admin --admin-password-file '" +
                                file.string() + "' 2>'" + out.string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    std::ifstream in(out);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char mode_text[8];
    std::snprintf(mode_text, sizeof mode_text, "%04o", mode);
    EXPECT_NE(said.find("the administrator password file " + file.string() + " may be read by other users (mode " +
                        mode_text + "); make it private: chmod 600 " + file.string()),
              std::string::npos)
        << said;
  }
}

TEST(ServerProcessTest, RefusesBadOptions) {
  struct Case {
    const char* name;
    std::string args;
  };
  const std::vector<Case> cases = {
      {"unknown option", "--bogus"},
      {"listen without port", "--listen 127.0.0.1"},
      {"admin user without password file", "--admin-user admin"},
      {"unknown recogniser", "--recognizer whisper"},
  };
  for (const Case& c : cases) {
    const std::string command = std::string(MURLA_SERVER_BINARY) + " " + c.args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.name;
  }
}

}  // namespace
}  // namespace murla::testing
