// Recognition under load on the built-in engine (PocketSphinx), through the
// real server as the app streams: Festival's speech sent in 100 ms frames at
// the pace of a microphone, then "stop". Measured, for 1, cores and 4 x cores
// dictations at once (the cores this process may run on, as the server
// counts them): the time from "stop" to the final (median, 95th percentile
// and worst, and the median against the single dictation's), how many were
// refused as busy at their start, and the latency of /healthz asked every
// 100 ms meanwhile, against the same server when idle. It reports; it never
// fails on a time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/cpu.h"
#include "tests/server/server_harness.h"

namespace {

using namespace murla::testing;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
  return values[std::min(at, values.size() - 1)];
}

constexpr double kBusy = -2;

// One dictation at the microphone's pace; the milliseconds from stop to final
// (kBusy: refused as busy, -1: no final came).
double dictation(const ServerProcess& server, const std::string& token, const std::vector<std::uint8_t>& speech,
                 int id) {
  auto client = WsClient::connect(server.port(), {"murla.v1", "murla-ticket." + server.ticket(token)});
  if (!client || !client->read_json()) return -1;
  const std::string session = "bench-" + std::to_string(id);
  client->send_json(murla::Json{{"cmd", "start"}, {"session_id", session}, {"language", "en"}, {"disable_ai", false}});
  // A refusal comes at the start, before any audio.
  if (auto refusal = client->read_json(std::chrono::milliseconds(200))) {
    return refusal->value("message", "") == "识别服务繁忙，请稍后重试" ? kBusy : -1;
  }
  auto next = Clock::now();
  for (std::size_t at = 0; at < speech.size(); at += 3200) {
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(100);
    client->send_binary(
        std::vector<std::uint8_t>(speech.begin() + static_cast<long>(at),
                                  speech.begin() + static_cast<long>(std::min(speech.size(), at + 3200))));
  }
  std::this_thread::sleep_until(next);
  client->send_json(murla::Json{{"cmd", "stop"}, {"session_id", session}});
  const auto stopped = Clock::now();
  while (auto message = client->read_json(std::chrono::seconds(120))) {
    const std::string type = message->value("type", "");
    if (type == "final") return ms_since(stopped);
    if (type == "error") return -1;
  }
  return -1;
}

struct Round {
  std::vector<double> finals;
  std::vector<double> health;
  int busy = 0;
  int failed = 0;
};

Round run_round(const ServerProcess& server, const std::string& token, const std::vector<std::uint8_t>& speech, int n) {
  Round round;
  std::vector<double> finals(static_cast<std::size_t>(n), -1);
  std::atomic<bool> done{false};
  std::vector<double> health;
  std::thread prober([&] {
    while (!done.load()) {
      const auto asked = Clock::now();
      if (server.get("/healthz").status == 200) health.push_back(ms_since(asked));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::vector<std::thread> speakers;
  speakers.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    speakers.emplace_back([&, i] { finals[static_cast<std::size_t>(i)] = dictation(server, token, speech, i); });
  }
  for (auto& t : speakers) t.join();
  done = true;
  prober.join();
  for (double f : finals) {
    if (f == kBusy) {
      ++round.busy;
    } else if (f < 0) {
      ++round.failed;
    } else {
      round.finals.push_back(f);
    }
  }
  round.health = std::move(health);
  return round;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception is a fault; std::terminate ends the benchmark
int main() {
  TempDir folder;
  const auto speech = spoken_pcm("please send the report to the team tomorrow", folder.path());
  if (speech.empty()) {
    std::puts("recognition under load: not measured (Festival and sox make the speech)");
    return 0;
  }
  ServerProcess server(ServerOptions{.recognizer = "pocketsphinx", .create_invite = false});
  if (!server.started()) {
    std::puts("recognition under load: not measured (the server did not start)");
    return 1;
  }
  const std::string token = server.enroll();
  const int cores = static_cast<int>(murla::usable_cores());

  // The idle server's health latency, and one dictation to warm the decoder pool.
  std::vector<double> idle;
  for (int i = 0; i < 30; ++i) {
    const auto asked = Clock::now();
    if (server.get("/healthz").status == 200) idle.push_back(ms_since(asked));
  }
  (void)dictation(server, token, speech, -1);

  std::printf(
      "recognition under load: %.1f s of speech per dictation, %d cores, idle /healthz p50 %.2f ms p95 %.2f ms\n",
      static_cast<double>(speech.size()) / 32000.0, cores, percentile(idle, 0.5), percentile(idle, 0.95));
  double single = 0;
  for (int n : {1, cores, 4 * cores}) {
    const Round round = run_round(server, token, speech, n);
    const double median = percentile(round.finals, 0.5);
    if (n == 1) single = median;
    std::printf(
        "  %2d at once: stop to final p50 %7.1f ms p95 %7.1f ms max %7.1f ms (p50 %.2fx the single one), %d busy at "
        "the start, %d failed; /healthz p50 %.2f ms p95 %.2f ms max %.2f ms\n",
        n, median, percentile(round.finals, 0.95), percentile(round.finals, 1.0), single > 0 ? median / single : 0,
        round.busy, round.failed, percentile(round.health, 0.5), percentile(round.health, 0.95),
        percentile(round.health, 1.0));
  }
  std::puts(
      "  floors: every dictation gets its final or is refused as busy at its start, none fails; at 4 x cores the "
      "median stop-to-final stays within 3x the single one's and under the client's 45 s; /healthz p95 under load "
      "stays under 100 ms");
  return 0;
}
