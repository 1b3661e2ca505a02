// The workspace server under load, with PocketSphinx on speech made by
// Festival: a burst of dictations on a fresh server, work that ends with its
// client or with a provider's final, a built-in engine that cannot build its
// decoders, and the decode pool sized by the cores the server may run on.
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <latch>
#include <thread>

#include "base/cpu.h"
#include "tests/server/provider_standin.h"
#include "tests/server/server_harness.h"

namespace murla::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBusy = "识别服务繁忙，请稍后重试";
constexpr const char* kKey = "sk-standin-key-1234567890";

// A streaming connection past its "ready"; null, with the reason given as a
// failure, when there is none.
std::unique_ptr<WsClient> open(const ServerProcess& server, const std::string& token) {
  const std::string ticket = server.ticket(token);
  if (ticket.empty()) {
    ADD_FAILURE() << "no stream ticket";
    return nullptr;
  }
  const std::vector<std::string> protocols{"murla.v1", "murla-ticket." + ticket};
  auto client = WsClient::connect(server.port(), protocols);
  if (!client) {
    ADD_FAILURE() << "the upgrade was refused (a fresh ticket's upgrade answers "
                  << upgrade_status(server.port(), {"murla.v1", "murla-ticket." + server.ticket(token)}) << ")";
    return nullptr;
  }
  const auto ready = client->read_json();
  if (!ready || ready->value("type", "") != "ready") {
    ADD_FAILURE() << "the first message is " << (ready ? compact_json(*ready) : std::string("missing"));
    return nullptr;
  }
  return client;
}

Json start_message(const std::string& session) {
  return Json{{"cmd", "start"},
              {"stream_protocol", "raw-pcm"},
              {"language", "en"},
              {"disable_ai", true},
              {"session_id", session}};
}

// The audio in 100 ms frames, `gap` apart: 100 ms at the microphone's pace.
void send_audio(WsClient& client, const std::vector<std::uint8_t>& pcm, std::chrono::milliseconds gap) {
  auto next = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < pcm.size(); at += 3200) {
    std::this_thread::sleep_until(next);
    next += gap;
    client.send_binary(std::vector<std::uint8_t>(pcm.begin() + static_cast<long>(at),
                                                 pcm.begin() + static_cast<long>(std::min(pcm.size(), at + 3200))));
  }
}

// The final or error that ends a dictation; none when neither came in time.
std::optional<Json> ending(WsClient& client, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    auto message = client.read_json(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    if (!message) return std::nullopt;
    const std::string type = message->value("type", "");
    if (type == "final" || type == "error") return message;
  }
  return std::nullopt;
}

// The processor time the server spends until none of its threads works (a
// minute at most; none when it still works then). A starved machine gives its
// decoding threads a small share, so the time it takes says little.
std::optional<std::chrono::milliseconds> work_until_idle(const ServerProcess& server) {
  const auto before = cpu_time(server.pid());
  for (int second = 0; second < 60; ++second) {
    if (busy_threads(server.pid()).empty()) return cpu_time(server.pid()) - before;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> repeated(const std::vector<std::uint8_t>& pcm, std::size_t seconds) {
  std::vector<std::uint8_t> out;
  while (out.size() < seconds * 32000) out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

TEST(RecognitionLoadTest, ABurstOnAFreshServerEndsEveryDictationWithAFinalOrBusy) {
  TempDir folder;
  const auto speech = spoken_pcm("please send the report to the team", folder.path());
  ASSERT_GT(speech.size(), 32000u) << "Festival's text2wave and sox make the test speech";
  // A fresh server holds one decoder; the burst needs many more at once.
  ServerProcess server(ServerOptions{.recognizer = "pocketsphinx"});
  ASSERT_TRUE(server.started());
  const std::string token = server.enroll();
  // Four per core, within the server's 64 connections from one address.
  const int count = std::min(4 * static_cast<int>(usable_cores()), 48);
  std::cout << "a burst of " << count << " dictations on " << usable_cores() << " usable cores\n";
  std::vector<std::optional<Json>> endings(static_cast<std::size_t>(count));
  std::vector<std::unique_ptr<WsClient>> clients(static_cast<std::size_t>(count));
  for (auto& client : clients) {
    client = open(server, token);
    ASSERT_NE(client, nullptr);
  }
  std::latch all_open(count);
  std::vector<std::thread> speakers;
  speakers.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    speakers.emplace_back([&, i] {
      WsClient& client = *clients[static_cast<std::size_t>(i)];
      const std::string session = "burst-" + std::to_string(i);
      all_open.arrive_and_wait();
      client.send_json(start_message(session));
      send_audio(client, speech, 100ms);
      client.send_json(Json{{"cmd", "stop"}, {"session_id", session}});
      endings[static_cast<std::size_t>(i)] = ending(client, 120s);
    });
  }
  for (auto& t : speakers) t.join();

  int finals = 0;
  for (int i = 0; i < count; ++i) {
    const auto& end = endings[static_cast<std::size_t>(i)];
    ASSERT_TRUE(end) << "dictation " << i << " got neither a final nor an error";
    if ((*end)["type"] == "final") {
      ++finals;
      EXPECT_FALSE((*end)["asr_text"].get<std::string>().empty()) << "dictation " << i;
    } else {
      EXPECT_EQ((*end)["message"], kBusy) << "dictation " << i;
    }
  }
  EXPECT_GE(finals, count / 4) << "at least one dictation per core is recognised";
  clients.clear();
  const auto work = work_until_idle(server);
  ASSERT_TRUE(work) << "a thread still works a minute after every client has gone";
  EXPECT_LT(*work, 5s);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_EQ(server.exit_problem(), "");
}

TEST(RecognitionLoadTest, DecodingEndsWhenItsClientGoesAndAProviderFinalDoesNotWaitForIt) {
  TempDir folder;
  const auto phrase = spoken_pcm("please send the report to the team tomorrow", folder.path());
  ASSERT_GT(phrase.size(), 32000u) << "Festival's text2wave and sox make the test speech";
  // Ninety seconds of speech sent at twenty times the microphone's pace: far
  // more than one decode thread decodes in the time the checks below wait.
  const auto speech = repeated(phrase, 90);
  constexpr auto kFast = 5ms;
  ProviderStandIn standin(ProviderStandIn::Options{.api_key = kKey, .transcript = "the provider's words"});
  ServerProcess server(ServerOptions{.recognizer = "pocketsphinx", .extra_args = {"--decode-threads", "1"}});
  ASSERT_TRUE(server.started());
  const std::string token = server.enroll();

  // A client that goes in the middle of its dictation takes its decoding with it.
  {
    auto client = open(server, token);
    ASSERT_NE(client, nullptr);
    client->send_json(start_message("leaves"));
    send_audio(*client, speech, kFast);
    std::this_thread::sleep_for(500ms);
  }
  // The step that runs when the client goes ends within half a second of audio.
  auto work = work_until_idle(server);
  ASSERT_TRUE(work) << "decoding for a client that has gone";
  EXPECT_LT(*work, 5s) << "decoding for a client that has gone";

  // With a provider the final is the provider's, whatever the built-in
  // engine still has to decode for the revisions.
  const Json asr{{"provider", "openai-compatible"},
                 {"endpoint", standin.endpoint()},
                 {"model", "whisper-standin"},
                 {"api_key", kKey},
                 {"language", ""}};
  ASSERT_EQ(server.admin("POST", "/api/v1/admin/providers/configure", Json{{"asr", asr}}).status, 200);
  standin.clear_requests();
  auto client = open(server, token);
  ASSERT_NE(client, nullptr);
  client->send_json(start_message("provider"));
  send_audio(*client, speech, kFast);
  client->send_json(Json{{"cmd", "stop"}, {"session_id", "provider"}});
  const auto end = ending(*client, 20s);
  ASSERT_TRUE(end) << "no final while the built-in engine works through its backlog";
  EXPECT_EQ((*end)["type"], "final") << *end;
  EXPECT_EQ((*end)["asr_text"], "the provider's words");
  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].audio_bytes, speech.size());
  work = work_until_idle(server);
  ASSERT_TRUE(work) << "decoding that the final did not use";
  EXPECT_LT(*work, 5s) << "decoding that the final did not use";
}

TEST(RecognitionLoadTest, HealthSaysTheBuiltInEngineCannotServeWhenItsDecodersCannotBeBuilt) {
  TempDir folder;
  const auto speech = spoken_pcm("open the window", folder.path());
  ASSERT_GT(speech.size(), 16000u) << "Festival's text2wave and sox make the test speech";
  // The model through links that go away once the server has started, as
  // when its package is removed under it.
  const std::filesystem::path model = folder / "model";
  std::filesystem::create_directory(model);
  for (const char* name : {"en-us", "en-us.lm.bin", "cmudict-en-us.dict"}) {
    std::filesystem::create_symlink(std::filesystem::path("/usr/share/pocketsphinx/model/en-us") / name, model / name);
  }
  ServerProcess server(ServerOptions{.recognizer = "pocketsphinx", .extra_args = {"--model-dir", model.string()}});
  ASSERT_TRUE(server.started());
  const std::string token = server.enroll();
  EXPECT_EQ(server.get("/healthz").json()["asr"], true);
  std::filesystem::remove_all(model);

  // The decoder made at start serves this dictation; the next cannot be built.
  auto client = open(server, token);
  ASSERT_NE(client, nullptr);
  client->send_json(start_message("first"));
  send_audio(*client, speech, 0ms);
  client->send_json(Json{{"cmd", "stop"}, {"session_id", "first"}});
  const auto first = ending(*client, 60s);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["type"], "final") << *first;

  Json health;
  for (int i = 0; i < 100; ++i) {
    health = server.get("/healthz").json();
    if (health["asr"] == false) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(health, (Json{{"status", "degraded"}, {"asr", false}, {"llm", false}}));
  // A dictation is refused at its start, before the user speaks.
  auto next = open(server, token);
  ASSERT_NE(next, nullptr);
  next->send_json(start_message("second"));
  const auto refused = next->read_json();
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["type"], "error");
  EXPECT_NE((*refused)["message"].get<std::string>().find("内置识别引擎暂时无法识别"), std::string::npos) << *refused;
}

TEST(RecognitionLoadTest, DecodeThreadsFollowTheCoresTheServerMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "needs two cores to run the server on one of them";
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0;; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  // The server inherits the affinity of the thread that starts it.
  std::unique_ptr<ServerProcess> server;
  std::thread([&] {
    if (::sched_setaffinity(0, sizeof one, &one) == 0) server = std::make_unique<ServerProcess>();
  }).join();
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(server->started());
  int decoders = 0;
  for (const ThreadState& thread : threads_of(server->pid())) decoders += thread.name.starts_with("murla-decode");
  EXPECT_EQ(decoders, 1);
}

}  // namespace
}  // namespace murla::testing
