// The administrator's providers against the OpenAI-compatible stand-in on
// loopback: configuration and keys kept by the server, the tests calling the
// providers for real, dictations recognised and polished by them, the
// language routing, and the recognition pools.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/server/provider_standin.h"
#include "tests/server/server_harness.h"

namespace murla::testing {
namespace {

constexpr const char* kKey = "sk-standin-key-1234567890";

Json provider(const ProviderStandIn& standin, const std::string& model, const std::string& key = kKey) {
  return Json{{"provider", "openai-compatible"}, {"endpoint", standin.endpoint()}, {"model", model}, {"api_key", key}};
}

// Configuring with this makes the server send two requests, transcription first and chat second,
// and tests index the recorded requests by that order. The timeout is in whole seconds.
Json both(const ProviderStandIn& standin, const std::string& key = kKey) {
  Json asr = provider(standin, "whisper-standin", key);
  asr["language"] = "";
  Json llm = provider(standin, "chat-standin", key);
  llm["timeout_sec"] = 15;
  return Json{{"asr", asr}, {"llm", llm}};
}

// A file that cannot be opened reads as an empty string, so a caller has to establish that the
// file exists before drawing a conclusion from text being absent.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::uint8_t> tone(std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes);
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(i * 7);
  return out;
}

// The extra fields are written after the defaults, so a key present in both takes the value from
// extra. The later stop has to name the same session id.
Json start_message(const std::string& session, Json extra = Json::object()) {
  Json start{{"cmd", "start"},      {"stream_protocol", "raw-pcm"}, {"source", "live"},
             {"language", ""},      {"hotwords", Json::array()},    {"system_prompt", ""},
             {"disable_ai", false}, {"session_id", session}};
  for (const auto& [key, value] : extra.items()) start[key] = value;
  return start;
}

// Keeps the order of arrival, so back() of the result is the latest message of that type. A
// message without a type is compared as an empty string.
std::vector<Json> of_type(const std::vector<Json>& messages, const std::string& type) {
  std::vector<Json> out;
  for (const Json& m : messages) {
    if (m.value("type", "") == type) out.push_back(m);
  }
  return out;
}

class ProviderTest : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so tests can rely on a running
  // server and a non-empty token.
  void SetUp() override {
    ASSERT_TRUE(server_.started());
    token_ = server_.enroll();
    ASSERT_FALSE(token_.empty());
  }

  // The reply arrives after the server has tested the providers, so it already holds the test
  // results. For each kind, null removes the provider and an empty object leaves it as it was.
  HttpReply configure(const Json& body) { return server_.admin("POST", "/api/v1/admin/providers/configure", body); }

  // Consumes the ready message, so the first message a caller reads belongs to its own command.
  // Any failure on the way gives null, which callers check before use.
  std::unique_ptr<WsClient> open() {
    // The ticket travels as a second WebSocket subprotocol beside the protocol name, and a new one
    // is requested for each connection.
    auto client = WsClient::connect(server_.port(), {"murla.v1", "murla-ticket." + server_.ticket(token_)});
    if (!client) return nullptr;
    auto ready = client->read_json();
    if (!ready || ready->value("type", "") != "ready") return nullptr;
    return client;
  }

  // One dictation: start, the audio in 100 ms frames, (while speaking, the
  // revision of `last_revision` when one is named), stop; every message
  // until the final or an error.
  std::vector<Json> dictate(const Json& start_extra, const std::vector<std::uint8_t>& audio,
                            const std::string& last_revision = "") {
    // Without a connection the result is empty, which is why callers assert that it is not before
    // they use back().
    auto client = open();
    if (!client) return {};
    client->send_json(start_message("d-1", start_extra));
    // 3200 bytes are 100 ms at 32000 bytes a second. 16000 bytes go out as five frames; the
    // std::min keeps the last frame inside the buffer when the length is not a multiple of 3200.
    for (std::size_t at = 0; at < audio.size(); at += 3200) {
      client->send_binary(std::vector<std::uint8_t>(
          audio.begin() + static_cast<long>(at), audio.begin() + static_cast<long>(std::min(audio.size(), at + 3200))));
    }
    std::vector<Json> messages;
    // Holding back the stop until the named revision has arrived proves that it was shown while
    // the session was still running. With no revision named the loop is skipped and stop follows
    // the audio directly.
    while (!last_revision.empty()) {
      auto message = client->read_json(std::chrono::seconds(30));
      if (!message) return messages;
      messages.push_back(*message);
      if (message->value("text", "") == last_revision) break;
    }
    client->send_json(Json{{"cmd", "stop"}, {"session_id", "d-1"}});
    // The 30 seconds apply to each read, not to the whole dictation. On a timeout the list ends
    // with whatever came last, so callers also check the type of the last message.
    while (auto message = client->read_json(std::chrono::seconds(30))) {
      messages.push_back(*message);
      const std::string type = message->value("type", "");
      if (type == "final" || type == "error") break;
    }
    return messages;
  }

  // A failed ASSERT returns from this helper alone: the test is marked as failed but its body goes
  // on.
  void script(const Json& scripts) {
    ASSERT_EQ(server_.control("POST", "scripts", Json{{"scripts", scripts}}).status, 200);
  }

  ProviderStandIn standin_{ProviderStandIn::Options{.api_key = kKey}};
  ServerProcess server_;
  std::string token_;
};

TEST_F(ProviderTest, ConfiguringStoresTheKeysOnTheServerOnlyAndTestsTheProvidersForReal) {
  // Nothing configured: the built-in engine, no language model, and the labels say so.
  Json status = server_.get("/api/v1/workspace/status", bearer(token_)).json();
  // Recognition counts as available with nothing configured because the built-in engine serves it;
  // polishing has no such substitute here.
  EXPECT_EQ(status["capabilities"], (Json{{"asr", true}, {"llm", false}}));
  EXPECT_EQ(status["providers"]["asr"]["builtin"], true);
  EXPECT_NE(status["providers"]["asr"]["provider_label"].get<std::string>().find("内置"), std::string::npos);
  EXPECT_EQ(status["providers"]["llm"]["enabled"], false);
  EXPECT_NE(status["providers"]["llm"]["provider_label"].get<std::string>().find("未配置大模型"), std::string::npos);

  // From the app's page: the answer that comes after the tests carries the CORS headers too.
  Headers page = basic(ServerProcess::kAdminUser, ServerProcess::kAdminPassword);
  // The request is made directly instead of through configure() because it needs this extra Origin
  // header.
  page.emplace_back("Origin", "murla://localhost");
  const HttpReply configured =
      http_request(server_.port(), "POST", "/api/v1/admin/providers/configure", compact_json(both(standin_)), page);
  ASSERT_EQ(configured.status, 200) << configured.body;
  EXPECT_EQ(configured.header("access-control-allow-origin"), "murla://localhost");
  const Json reply = configured.json();
  EXPECT_EQ(reply["ok"], true);
  for (const char* kind : {"asr", "llm"}) {
    EXPECT_EQ(reply[kind]["enabled"], true) << kind;
    EXPECT_EQ(reply[kind]["provider_label"], "openai-compatible") << kind;
    EXPECT_EQ(reply[kind]["last_test_status"], "ok") << kind;
    EXPECT_EQ(reply[kind]["api_key_set"], true) << kind;
  }
  EXPECT_EQ(reply["asr"]["model"], "whisper-standin");

  // The test called both providers as documented: a second of silence, a short chat.
  const auto requests = standin_.requests();
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(requests.size(), 2u);
  // The streamed text is evaluated only when the expectation fails, so front() is not reached on
  // an empty error list.
  for (const StandInRequest& r : requests)
    EXPECT_TRUE(r.shape_errors.empty()) << r.path << ": " << r.shape_errors.front();
  EXPECT_EQ(requests[0].path, "/v1/audio/transcriptions");
  // One second at 16000 samples of two bytes each. The count is of audio alone, without the WAV
  // header.
  EXPECT_EQ(requests[0].audio_bytes, 32000u);
  EXPECT_EQ(requests[0].model, "whisper-standin");
  EXPECT_EQ(requests[1].path, "/v1/chat/completions");
  EXPECT_EQ(requests[1].temperature, 0.0);

  // Honest flags everywhere once the tests passed.
  EXPECT_EQ(server_.get("/healthz").body, R"({"status":"ok","asr":true,"llm":true})");
  status = server_.get("/api/v1/workspace/status", bearer(token_)).json();
  EXPECT_EQ(status["capabilities"], (Json{{"asr", true}, {"llm", true}}));
  auto client = open();
  ASSERT_NE(client, nullptr);

  // The key stays on the server: in its private file only, never in a reply, the log or the request log.
  const auto file = server_.data_dir() / "providers.json";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(server_.data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Finding the key here shows that it is stored in this literal form, which gives the searches
  // for its absence below their meaning.
  EXPECT_NE(read_file(file).find(kKey), std::string::npos);
  // Called before the logs are collected, so that this request is covered by them too; the check
  // of the logged administrator action at the end also depends on it.
  const std::string saved = server_.admin("POST", "/api/v1/admin/providers/test-saved").body;
  for (const std::string& text : {configured.body, saved, server_.get("/api/v1/workspace/status", bearer(token_)).body,
                                  server_.control("GET", "requests").body, server_.error_output()}) {
    EXPECT_EQ(text.find(kKey), std::string::npos) << text.substr(0, 400);
  }
  // A provider test answers later; the administrator's action is logged with that answer.
  EXPECT_NE(server_.error_output().find("administrator POST /api/v1/admin/providers/test-saved from 127.0.0.1: 200"),
            std::string::npos);
}

TEST_F(ProviderTest, ABlankKeyKeepsTheStoredKeyOfTheSameEndpointOnly) {
  ASSERT_EQ(configure(both(standin_)).status, 200);
  // Drops the two requests made by the first configuration, so the count below belongs to the
  // second one.
  standin_.clear_requests();
  // The page clears the key after saving; saving the same endpoint again keeps it.
  Json again{{"asr", provider(standin_, "whisper-standin", "")}, {"llm", Json::object()}};
  Json reply = configure(again).json();
  EXPECT_EQ(reply["asr"]["last_test_status"], "ok");
  EXPECT_EQ(reply["asr"]["api_key_set"], true);
  EXPECT_EQ(reply["llm"]["last_test_status"], "ok") << "left as it was";
  ASSERT_EQ(standin_.requests().size(), 1u) << "only the changed provider is tested";
  EXPECT_EQ(standin_.requests()[0].authorization, std::string("Bearer ") + kKey);

  // Another endpoint (here the same stand-in under another name) never gets the stored key.
  Json elsewhere = provider(standin_, "whisper-standin", "");
  elsewhere["endpoint"] = "http://localhost:" + std::to_string(standin_.port()) + "/v1";
  reply = configure(Json{{"asr", elsewhere}}).json();
  EXPECT_EQ(reply["asr"]["api_key_set"], false);
  EXPECT_EQ(reply["asr"]["last_test_status"], "failed: HTTP 401 Unauthorized");
  EXPECT_EQ(standin_.requests().back().authorization, "");
  // A configured provider that failed its test is not replaced by the built-in engine: recognition
  // is reported as off until the provider works or is removed.
  EXPECT_EQ(server_.get("/healthz").json()["asr"], false) << "a provider whose test failed does not recognise";

  // Removing the provider brings the built-in engine back.
  reply = configure(Json{{"asr", nullptr}}).json();
  EXPECT_EQ(reply["asr"]["builtin"], true);
  EXPECT_EQ(server_.get("/healthz").json()["asr"], true);
}

TEST_F(ProviderTest, TestsReportWhatTheProviderAnswered) {
  struct Case {
    const char* name;
    StandInFault fault;
    int timeout_sec;
    std::string status;
  };
  // The fault values used here are the path suffix, the HTTP status, a delay in milliseconds and
  // whether the connection is dropped, with 0 or false where one does not apply. The slow case
  // delays 3000 ms against a timeout of 1 s, so the timeout is what gets reported.
  const std::vector<Case> cases = {
      {"an error body", {"chat/completions", 500, 0, false, 1}, 15, "failed: HTTP 500 Internal Server Error"},
      {"rate limited", {"chat/completions", 429, 0, false, 1}, 15, "failed: HTTP 429 Too Many Requests"},
      {"a slow reply", {"chat/completions", 0, 3000, false, 1}, 1, "failed: no answer within 1 s"},
      {"a dropped reply",
       {"chat/completions", 0, 0, true, 1},
       15,
       "failed: no answer (the connection failed or closed)"},
      {"a wrong key", {}, 15, "failed: HTTP 401 Unauthorized"},
  };
  for (const Case& c : cases) {
    standin_.clear_faults();
    if (c.fault.path_suffix.empty()) {
      Json llm = provider(standin_, "chat-standin", "sk-wrong");
      llm["timeout_sec"] = c.timeout_sec;
      const Json reply = server_.admin("POST", "/api/v1/admin/providers/test", Json{{"llm", llm}}).json();
      EXPECT_EQ(reply["llm"]["last_test_status"], c.status) << c.name;
      EXPECT_EQ(reply["ok"], false) << c.name;
      continue;
    }
    standin_.add_fault(c.fault);
    Json llm = provider(standin_, "chat-standin");
    llm["timeout_sec"] = c.timeout_sec;
    const Json reply = server_.admin("POST", "/api/v1/admin/providers/test", Json{{"llm", llm}}).json();
    EXPECT_EQ(reply["llm"]["last_test_status"], c.status) << c.name;
    // One failing provider makes the whole reply not ok, even though the recognition test beside
    // it passes.
    EXPECT_EQ(reply["ok"], false) << c.name;
    EXPECT_EQ(reply["asr"]["builtin"], true) << c.name << ": the built-in engine was tested beside it";
    EXPECT_EQ(reply["asr"]["last_test_status"], "ok") << c.name;
  }
  // "测试 API" stores nothing; "测试已保存" tests what is stored (here nothing but the built-in engine).
  const Json saved = server_.admin("POST", "/api/v1/admin/providers/test-saved").json();
  // A language model that is not configured does not count as a failure.
  EXPECT_EQ(saved["ok"], true);
  EXPECT_EQ(saved["llm"]["enabled"], false);
  EXPECT_EQ(saved["llm"]["last_test_status"], "not_configured");
  EXPECT_FALSE(std::filesystem::exists(server_.data_dir() / "providers.json"));
}

TEST_F(ProviderTest, ConfigurationsThatCannotWorkAreRefused) {
  struct Case {
    const char* name;
    Json asr;
    const char* message;
  };
  Json no_endpoint = provider(standin_, "m");
  // Blanks alone count as a missing endpoint.
  no_endpoint["endpoint"] = "  ";
  Json no_model = provider(standin_, "");
  Json ftp = provider(standin_, "m");
  ftp["endpoint"] = "ftp://127.0.0.1/v1";
  Json plain_remote = provider(standin_, "m");
  plain_remote["endpoint"] = "http://asr.example.com/v1";
  Json with_query = provider(standin_, "m");
  with_query["endpoint"] = standin_.endpoint() + "?key=1";
  // The key goes into the Authorization header, where a line break would end that header and begin
  // another.
  Json header_break = provider(standin_, "m", "sk-1\r\nX-Evil: 1");
  const std::vector<Case> cases = {
      {"no endpoint", no_endpoint, "asr.endpoint is required"},
      {"no model", no_model, "asr.model is required"},
      {"not http", ftp, "asr.endpoint must be an http or https address"},
      {"a key in the clear to another machine", plain_remote,
       "asr.endpoint must use https to send an API key to another machine"},
      {"a query", with_query, "asr.endpoint must not carry credentials, a query or a fragment"},
      {"a line break in the key", header_break, "asr.api_key must not hold control characters"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = configure(Json{{"asr", c.asr}});
    EXPECT_EQ(reply.status, 400) << c.name;
    EXPECT_EQ(reply.json().value("message", ""), c.message) << c.name;
  }
  // Checked once after all cases: validation comes before both the test calls and the saving, so a
  // refused configuration leaves no trace.
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(server_.data_dir() / "providers.json"));
}

TEST_F(ProviderTest, ADictationIsRecognisedAndPolishedByTheProvidersWithTheClientsPrompt) {
  ASSERT_EQ(configure(both(standin_)).status, 200);
  standin_.clear_requests();
  standin_.set_transcript("please send the report to the team tomorrow");
  standin_.set_chat_reply("Please send the report to the team tomorrow.");
  script(Json::array({Json{{"revisions", Json::array({"please", "please send"})}, {"final", "built-in text"}}}));
  const auto audio = tone(16000);
  const std::string prompt = "【核心原则】只输出校对后的文本。";
  // The prompt is padded with spaces and a newline, while the chat request is expected to carry it
  // without them.
  const auto messages = dictate(Json{{"language", "en"},
                                     {"hotwords", Json::array({"Murla", "Kubernetes"})},
                                     {"system_prompt", "  " + prompt + "\n"}},
                                audio, "please send");
  ASSERT_FALSE(messages.empty());
  // English is served by the built-in engine: its revisions show while speaking.
  const auto revisions = of_type(messages, "transcript");
  ASSERT_FALSE(revisions.empty());
  EXPECT_EQ(revisions.back()["text"], "please send");
  const Json& final = messages.back();
  ASSERT_EQ(final["type"], "final") << final;
  EXPECT_EQ(final["asr_text"], "please send the report to the team tomorrow");
  EXPECT_EQ(final["llm_text"], "Please send the report to the team tomorrow.");
  EXPECT_EQ(final["asr_engine"], "openai-compatible");
  EXPECT_EQ(final["asr_model"], "whisper-standin");
  // 16000 bytes at 32000 bytes a second.
  EXPECT_DOUBLE_EQ(final["duration_sec"].get<double>(), 0.5);
  // The time varies from run to run, so just its type is checked.
  EXPECT_TRUE(final["llm_ms"].is_number_integer());

  const auto requests = standin_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const StandInRequest& r : requests)
    EXPECT_TRUE(r.shape_errors.empty()) << r.path << ": " << r.shape_errors.front();
  EXPECT_EQ(requests[0].audio_bytes, audio.size()) << "the session's whole audio as one WAV file";
  EXPECT_EQ(requests[0].language, "en");
  // The hotwords reach the recogniser as one prompt string, joined with a comma and a space.
  EXPECT_EQ(requests[0].prompt, "Murla, Kubernetes");
  EXPECT_EQ(requests[1].system_prompt, prompt);
  // The chat receives the provider's transcript, so recognition has to finish before polishing
  // begins.
  EXPECT_EQ(requests[1].user_text, "please send the report to the team tomorrow");
  EXPECT_EQ(requests[1].model, "chat-standin");
}

TEST_F(ProviderTest, LanguageAndPolishingChooseWhatIsCalled) {
  ASSERT_EQ(configure(both(standin_)).status, 200);
  standin_.set_transcript("明天下午三点开会");
  // Had the built-in engine run beside the provider, this guess would appear as a transcript
  // message; the expected count of zero revisions rules that out.
  script(Json::array({Json{{"revisions", Json::array({"english guess"})}, {"final", "english guess"}}}));
  struct Case {
    const char* name;
    Json start;
    std::size_t revisions;
    std::size_t chats;
    std::string language_sent;
    std::string llm_text;
  };
  // The region is dropped before the call, so zh-CN is sent as zh, and automatic is sent as an
  // empty language. With polishing on but no prompt, the server finishes the text itself and adds
  // the closing 。 without a chat; with polishing off llm_text stays empty.
  const std::vector<Case> cases = {
      {"Chinese goes to the provider alone", Json{{"language", "zh-CN"}, {"system_prompt", "P"}}, 0, 1, "zh",
       "明天下午三点开会"},
      {"automatic: the provider decides", Json{{"language", "auto"}, {"system_prompt", "P"}}, 0, 1, "",
       "明天下午三点开会"},
      {"polishing off: no chat", Json{{"language", "zh"}, {"disable_ai", true}}, 0, 0, "zh", ""},
      {"no prompt: the built-in clean-up", Json{{"language", "zh"}}, 0, 0, "zh", "明天下午三点开会。"},
  };
  for (const Case& c : cases) {
    standin_.clear_requests();
    const auto messages = dictate(c.start, tone(6400));
    ASSERT_FALSE(messages.empty()) << c.name;
    EXPECT_EQ(messages.back()["type"], "final") << c.name << ": " << messages.back();
    EXPECT_EQ(messages.back()["asr_text"], "明天下午三点开会") << c.name;
    EXPECT_EQ(messages.back()["llm_text"], c.llm_text) << c.name;
    EXPECT_EQ(of_type(messages, "transcript").size(), c.revisions) << c.name;
    const auto requests = standin_.requests();
    // Fatal, because the next line takes the first entry and the subtraction after it is unsigned:
    // with no requests, size() - 1 would wrap to a huge number.
    ASSERT_GE(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].language, c.language_sent) << c.name;
    // The first request is the transcription, so the rest are chats.
    EXPECT_EQ(requests.size() - 1, c.chats) << c.name;
  }
}

TEST_F(ProviderTest, ProviderFailuresEndTheDictationOrLeaveTheTextUnpolished) {
  // Both providers have to pass their tests before a fault is set; otherwise the configuration's
  // own test call would meet the fault instead of the dictation.
  ASSERT_EQ(configure(both(standin_)).status, 200);
  standin_.set_transcript("the recognised words");
  struct Case {
    const char* name;
    StandInFault fault;
    const char* type;
    std::string field;
    std::string contains;
  };
  // A recognition failure leaves no text to deliver and ends in an error message. A polishing
  // failure still ends in a final, with the reason in llm_error, so the user keeps the recognised
  // words.
  const std::vector<Case> cases = {
      {"recognition refused", {"audio/transcriptions", 401, 0, false, 1}, "error", "message", "HTTP 401 Unauthorized"},
      {"recognition failed", {"audio/transcriptions", 503, 0, false, 1}, "error", "message", "HTTP 503"},
      {"recognition dropped", {"audio/transcriptions", 0, 0, true, 1}, "error", "message", "语音识别 API 调用失败"},
      {"polishing failed", {"chat/completions", 500, 0, false, 1}, "final", "llm_error", "HTTP 500"},
  };
  for (const Case& c : cases) {
    standin_.clear_faults();
    standin_.add_fault(c.fault);
    const auto messages = dictate(Json{{"system_prompt", "P"}}, tone(3200));
    ASSERT_FALSE(messages.empty()) << c.name;
    EXPECT_EQ(messages.back()["type"], c.type) << c.name << ": " << messages.back();
    // A missing field reads as an empty string, which does not contain the expected text, so its
    // absence fails the check instead of throwing.
    EXPECT_NE(messages.back().value(c.field, "").find(c.contains), std::string::npos)
        << c.name << ": " << messages.back();
    if (std::string(c.type) == "final") {
      EXPECT_EQ(messages.back()["asr_text"], "the recognised words");
      EXPECT_EQ(messages.back()["llm_text"], "") << "kept unpolished";
    }
  }
}

TEST_F(ProviderTest, AMeetingSegmentsFinalTextComesFromTheProviderBeforeTheMeetingsState) {
  ASSERT_EQ(configure(both(standin_)).status, 200);
  standin_.clear_requests();
  standin_.set_transcript("we agreed on friday");
  // The delay gives a meeting state that did not wait for the provider time to overtake the
  // segment's final, which would then be missing from the messages read below.
  standin_.add_fault(StandInFault{"audio/transcriptions", 0, 500, false, 1});  // a slow answer
  const std::string meeting = "77777777-7777-4777-8777-777777777777";
  auto client = open();
  ASSERT_NE(client, nullptr);
  client->send_json(Json{{"cmd", "meeting_start_segment"},
                         {"meeting_id", meeting},
                         {"segment_index", 1},
                         {"start_offset_ms", 0},
                         {"first_frame_seq", 1}});
  // Each frame is an 8-byte big-endian sequence number followed by 100 ms of audio. The numbers
  // run from 1 to 15, so setting the last byte is enough, and they begin at the announced
  // first_frame_seq.
  for (std::uint64_t seq = 1; seq <= 15; ++seq) {
    std::vector<std::uint8_t> frame(8);
    frame[7] = static_cast<std::uint8_t>(seq);
    const auto pcm = tone(3200);
    frame.insert(frame.end(), pcm.begin(), pcm.end());
    client->send_binary(frame);
  }
  client->send_json(Json{{"cmd", "meeting_stop"}, {"meeting_id", meeting}});
  // Returns the messages up to and including the state, so a final found among them must have come
  // earlier.
  const auto messages = client->read_until("meeting_state", std::chrono::seconds(30));
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back()["state"], "ended");
  const auto finals = of_type(messages, "meeting_segment_final");
  ASSERT_EQ(finals.size(), 1u) << "the final comes before the meeting's end";
  EXPECT_EQ(finals[0]["stable_text"], "we agreed on friday");
  // Fifteen frames of 100 ms, counted from a start offset of 0.
  EXPECT_EQ(finals[0]["end_offset_ms"], 1500);
  ASSERT_EQ(standin_.requests().size(), 1u);
  EXPECT_EQ(standin_.requests()[0].audio_bytes, 15u * 3200u);
  EXPECT_TRUE(standin_.requests()[0].shape_errors.empty());
}

// Uses its own server without the fixture, since no provider is to be configured. It checks both
// sides of the language choice: refusal with an error at start, and a normal final for what the
// engine serves.
TEST(ProviderLanguageTest, ALanguageTheBuiltInEngineCannotServeEndsTheSessionWithoutAProvider) {
  ServerProcess server;
  ASSERT_TRUE(server.started());
  const std::string token = server.enroll();
  ASSERT_EQ(
      server.control("POST", "scripts", Json{{"scripts", Json::array({Json{{"final", "an english guess"}}})}}).status,
      200);
  for (const char* language : {"zh", "ja", "zh-TW"}) {
    auto client = WsClient::connect(server.port(), {"murla.v1", "murla-ticket." + server.ticket(token)});
    ASSERT_NE(client, nullptr);
    // If nothing arrives, the empty Json yields a null type, so the comparison fails instead of
    // dereferencing an absent value.
    ASSERT_EQ(client->read_json().value_or(Json())["type"], "ready");
    client->send_json(start_message("z-1", Json{{"language", language}}));
    const auto reply = client->read_json();
    ASSERT_TRUE(reply) << language;
    EXPECT_EQ((*reply)["type"], "error") << language;
    EXPECT_NE((*reply)["message"].get<std::string>().find("不支持所选的识别语言"), std::string::npos) << *reply;
    // Nothing was started: no guess comes later.
    client->send_json(Json{{"cmd", "stop"}, {"session_id", "z-1"}});
    // The refusal leaves the connection open, so the stop is still answered, and the answer shows
    // that no session exists.
    EXPECT_EQ(client->read_json().value_or(Json())["message"], "no session is running") << language;
  }
  // English and automatic are the built-in engine's.
  for (const char* language : {"en", "en-US", "", "auto"}) {
    auto client = WsClient::connect(server.port(), {"murla.v1", "murla-ticket." + server.ticket(token)});
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->read_json().value_or(Json())["type"], "ready");
    client->send_json(start_message("e-1", Json{{"language", language}}));
    // Stop follows start with no audio between them; the scripted final is delivered all the same.
    client->send_json(Json{{"cmd", "stop"}, {"session_id", "e-1"}});
    const auto messages = client->read_until("final");
    ASSERT_FALSE(messages.empty()) << language;
    EXPECT_EQ(messages.back()["asr_text"], "an english guess") << language;
  }
}

TEST(RecognitionPoolTest, AStartBeyondThePlacesIsBusyAtOnceAndTheNetworkKeepsAnswering) {
  // One decoding thread with places for two recognitions: a third start is
  // refused before its user speaks, a dictation as a meeting segment.
  ServerProcess server(
      ServerOptions{.extra_args = {"--decode-threads", "1", "--decode-sessions", "2", "--threads", "1"}});
  ASSERT_TRUE(server.started());
  const std::string token = server.enroll();
  // A decoding time of 3000 ms keeps both places taken long enough for the third start to be tried
  // while they are full.
  ASSERT_EQ(server
                .control("POST", "scripts",
                         Json{{"scripts", Json::array({Json{{"final", "slow text"}, {"decode_ms", 3000}}})}})
                .status,
            200);
  // Uses EXPECT because ASSERT cannot return from a lambda that yields a value; callers assert on
  // the pointer instead.
  auto connect = [&] {
    auto client = WsClient::connect(server.port(), {"murla.v1", "murla-ticket." + server.ticket(token)});
    EXPECT_NE(client, nullptr);
    if (client) {
      EXPECT_EQ(client->read_json().value_or(Json())["type"], "ready");
    }
    return client;
  };
  // Keeps the two connections open while the third is refused, so their finals can still be read
  // at the end.
  std::vector<std::unique_ptr<WsClient>> admitted;
  for (int i = 0; i < 2; ++i) {
    auto client = connect();
    ASSERT_NE(client, nullptr);
    client->send_json(start_message("p-" + std::to_string(i)));
    // The immediate stop hands the session over for decoding. The second one then waits behind the
    // first on the single thread, still holding its place.
    client->send_json(Json{{"cmd", "stop"}, {"session_id", "p-" + std::to_string(i)}});
    if (i == 0) {
      // The first one's decoding holds the only worker; the single network
      // thread still answers at once.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const HttpReply health = server.get("/healthz");
      EXPECT_EQ(health.status, 200);
      // About 350 ms have passed by the end of this read, well short of the 3000 ms of decoding.
      EXPECT_FALSE(client->read_json(std::chrono::milliseconds(50)))
          << "the final is not there before the health answer";
    }
    admitted.push_back(std::move(client));
  }
  auto refused = connect();
  ASSERT_NE(refused, nullptr);
  refused->send_json(start_message("p-2"));
  const auto busy = refused->read_json();
  ASSERT_TRUE(busy);
  EXPECT_EQ((*busy)["type"], "error");
  EXPECT_EQ((*busy)["message"], "识别服务繁忙，请稍后重试");
  // Sent on the connection that was just refused: being busy ends neither the connection nor the
  // right to start a meeting.
  refused->send_json(Json{{"cmd", "meeting_start_segment"},
                          {"meeting_id", "88888888-8888-4888-8888-888888888888"},
                          {"segment_index", 0},
                          {"start_offset_ms", 0},
                          {"first_frame_seq", 1}});
  const auto segment = refused->read_until("meeting_error");
  ASSERT_FALSE(segment.empty());
  EXPECT_EQ(segment.front()["type"], "meeting_start_accepted") << "the meeting goes on without recognition";
  EXPECT_EQ(segment.back()["code"], "recognition_busy");
  EXPECT_EQ(segment.back()["recoverable"], true);
  // The two decodings run one after the other, so the second final takes about 6 seconds in all;
  // the 20 second limit leaves room for that.
  for (std::size_t i = 0; i < admitted.size(); ++i) {
    const auto message = admitted[i]->read_json(std::chrono::seconds(20));
    ASSERT_TRUE(message) << i;
    EXPECT_EQ((*message)["type"], "final") << i;
    EXPECT_EQ((*message)["asr_text"], "slow text") << i;
  }
}

}  // namespace
}  // namespace murla::testing
