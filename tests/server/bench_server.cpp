// Workspace server budgets, each against a baseline from the same run:
// - stream-ticket requests against a bare health round trip on the same server;
// - workspace status requests (a member credential looked up) against the
//   same health round trip, one at a time and eight at once. Floor: the status
//   endpoint at 0.8x the health endpoint's rate or better, that is a ratio of
//   1.25x or less, in both (lookups read on their own connections, no lock
//   shared with the writer, and a credential's last use is written once a
//   minute at most);
// - the WebSocket's first transcript for one 16 kHz stream of speech (ticket,
//   upgrade, ready, start and audio until the first revision) against the same
//   bare round trip;
// - PocketSphinx decoding of that speech in 100 ms frames, as the stream feeds
//   it, against one raw decode of the whole utterance; the counter "rtf" is
//   decode time over audio time (the real-time factor on this machine).

#include <benchmark/benchmark.h>

#include "server/recognizer.h"
#include "tests/server/server_harness.h"
#include "tests/support/benchmark_ratios.h"

namespace {

using namespace murla::testing;

struct Fixture {
  TempDir folder;
  std::vector<std::uint8_t> speech;
  std::unique_ptr<ServerProcess> server;
  std::string token;
};

Fixture& fixture() {
  static Fixture f;
  static const bool made = [] {
    f.speech = spoken_pcm("please send the report to the team tomorrow", f.folder.path());
    f.server = std::make_unique<ServerProcess>(
        ServerOptions{.recognizer = "pocketsphinx", .create_invite = false, .extra_args = {"--threads", "4"}});
    f.token = f.server->enroll();
    return true;
  }();
  (void)made;
  return f;
}

void BM_BareHealthRoundTrip(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (f.server->get("/healthz").status != 200) state.SkipWithError("health request failed");
  }
}
BENCHMARK(BM_BareHealthRoundTrip)->UseRealTime();

void BM_WorkspaceStatusRequest(benchmark::State& state) {
  Fixture& f = fixture();
  const Headers credential = bearer(f.token);
  for (auto _ : state) {
    if (f.server->get("/api/v1/workspace/status", credential).status != 200) {
      state.SkipWithError("status request failed");
    }
  }
}
BENCHMARK(BM_WorkspaceStatusRequest)->UseRealTime();

// The same two, eight callers at a time.
void BM_ParallelHealth(benchmark::State& state) { BM_BareHealthRoundTrip(state); }
BENCHMARK(BM_ParallelHealth)->Threads(8)->UseRealTime();
void BM_ParallelWorkspaceStatus(benchmark::State& state) { BM_WorkspaceStatusRequest(state); }
BENCHMARK(BM_ParallelWorkspaceStatus)->Threads(8)->UseRealTime();

void BM_StreamTicketRequest(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (f.server->ticket(f.token).empty()) state.SkipWithError("ticket request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamTicketRequest)->UseRealTime();

void BM_FirstTranscriptLatency(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.speech.empty()) {
    state.SkipWithError("no test speech (Festival and sox are needed)");
    return;
  }
  for (auto _ : state) {
    auto client = WsClient::connect(f.server->port(), {"murla.v1", "murla-ticket." + f.server->ticket(f.token)});
    if (!client || !client->read_json()) {
      state.SkipWithError("connection failed");
      return;
    }
    client->send_json(murla::Json{{"cmd", "start"}, {"session_id", "bench"}, {"disable_ai", true}});
    bool seen = false;
    for (std::size_t at = 0; at < f.speech.size() && !seen; at += 3200) {
      client->send_binary(
          std::vector<std::uint8_t>(f.speech.begin() + static_cast<long>(at),
                                    f.speech.begin() + static_cast<long>(std::min(f.speech.size(), at + 3200))));
      if (auto message = client->read_json(std::chrono::milliseconds(5)); message) {
        seen = message->value("type", "") == "transcript";
      }
    }
    while (!seen) {
      auto message = client->read_json();
      if (!message) break;
      seen = message->value("type", "") == "transcript";
    }
    if (!seen) state.SkipWithError("no transcript arrived");
  }
}
BENCHMARK(BM_FirstTranscriptLatency)->UseRealTime()->Unit(benchmark::kMillisecond);

murla::server::PocketSphinxRecognizer& recognizer() {
  static murla::server::PocketSphinxRecognizer r{murla::server::PocketSphinxRecognizer::Paths{}, 1};
  return r;
}

void decode(benchmark::State& state, std::size_t chunk) {
  Fixture& f = fixture();
  if (f.speech.empty() || !recognizer().available()) {
    state.SkipWithError("no test speech or no PocketSphinx model");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(murla::server::recognize_all(recognizer(), f.speech, chunk));
  const double audio_seconds = static_cast<double>(f.speech.size()) / 32000.0;
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * audio_seconds,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RawDecodeWholeUtterance(benchmark::State& state) { decode(state, fixture().speech.size() + 1); }
BENCHMARK(BM_RawDecodeWholeUtterance)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StreamedDecode100ms(benchmark::State& state) { decode(state, 3200); }
BENCHMARK(BM_StreamedDecode100ms)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return murla::testing::run_benchmarks_and_print_ratios(argc, argv, "workspace server",
                                                         {{"BM_StreamTicketRequest", "BM_BareHealthRoundTrip"},
                                                          {"BM_WorkspaceStatusRequest", "BM_BareHealthRoundTrip"},
                                                          {"BM_ParallelWorkspaceStatus", "BM_ParallelHealth"},
                                                          {"BM_FirstTranscriptLatency", "BM_BareHealthRoundTrip"},
                                                          {"BM_StreamedDecode100ms", "BM_RawDecodeWholeUtterance"}});
}
