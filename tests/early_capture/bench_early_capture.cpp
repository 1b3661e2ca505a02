// Cost of the early capture's join, which the page's held blocks wait for,
// over a full recording's reach (the page's head matched against the last
// 1.5 s of 5 s of speech): a head that matches as a whole, a head broken by
// made-up silence (placed by its windows) and a head of other speech (no
// join: every search runs to its end). The floor is one bare pass of the
// head's dot products over the same lags, measured in the same run.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "early_capture/early_capture.h"
#include "support/benchmark_ratios.h"

namespace murla::test_resources {
std::span<const unsigned char> seven_people_wav();
}

namespace {

using murla::early_capture::find_join;
using murla::early_capture::kHeadSamples;
using murla::early_capture::kSearchSamples;

std::vector<std::int16_t> speech() {
  const auto wav = murla::test_resources::seven_people_wav();
  const std::string_view bytes(reinterpret_cast<const char*>(wav.data()), wav.size());
  const auto data = bytes.find("data");
  std::vector<std::int16_t> out((wav.size() - data - 8) / 2);
  std::memcpy(out.data(), wav.data() + data + 8, out.size() * 2);
  return out;
}

struct Fixture {
  std::vector<std::int16_t> early;
  std::vector<std::int16_t> whole_head;
  std::vector<std::int16_t> broken_head;
  std::vector<std::int16_t> other_head;

  Fixture() {
    const auto phrase = speech();
    auto backwards = phrase;
    std::reverse(backwards.begin(), backwards.end());
    // 5 s of recording: the phrase, backwards, and again.
    while (early.size() < 80000) {
      early.insert(early.end(), phrase.begin(), phrase.end());
      early.insert(early.end(), backwards.begin(), backwards.end());
    }
    early.resize(80000);
    // The page's head 0.4 s before the recording's end.
    const std::size_t at = early.size() - 6400;
    whole_head.assign(early.begin() + static_cast<long>(at), early.begin() + static_cast<long>(at + kHeadSamples));
    broken_head = whole_head;
    std::fill_n(broken_head.begin(), 1600, std::int16_t{0});
    // Speech that is nowhere in the recording: every fourth sample of the phrase.
    for (std::size_t i = 0; other_head.size() < kHeadSamples; i += 4) other_head.push_back(phrase[i % phrase.size()]);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_BareCorrelationPass(benchmark::State& state) {
  const auto& f = fixture();
  const std::size_t first = f.early.size() - kSearchSamples;
  for (auto _ : state) {
    std::int64_t best = 0;
    for (std::size_t lag = first; lag + kHeadSamples <= f.early.size(); ++lag) {
      std::int64_t dot = 0;
      for (std::size_t i = 0; i < kHeadSamples; ++i) dot += std::int64_t{f.early[lag + i]} * f.whole_head[i];
      best = std::max(best, dot);
    }
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_BareCorrelationPass)->Unit(benchmark::kMillisecond);

void run_join(benchmark::State& state, const std::vector<std::int16_t>& head, bool expect_join) {
  const auto& f = fixture();
  for (auto _ : state) {
    auto join = find_join(f.early, head);
    if (join.ok() != expect_join) {
      state.SkipWithError("the join did not come out as the fixture says");
      return;
    }
    benchmark::DoNotOptimize(join);
  }
}

void BM_JoinOfAWholeHead(benchmark::State& state) { run_join(state, fixture().whole_head, true); }
void BM_JoinOfABrokenHead(benchmark::State& state) { run_join(state, fixture().broken_head, true); }
void BM_NoJoinForOtherSpeech(benchmark::State& state) { run_join(state, fixture().other_head, false); }
BENCHMARK(BM_JoinOfAWholeHead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinOfABrokenHead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoJoinForOtherSpeech)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return murla::testing::run_benchmarks_and_print_ratios(argc, argv, "early capture join",
                                                         {{"BM_JoinOfAWholeHead", "BM_BareCorrelationPass"},
                                                          {"BM_JoinOfABrokenHead", "BM_BareCorrelationPass"},
                                                          {"BM_NoJoinForOtherSpeech", "BM_BareCorrelationPass"}});
}
