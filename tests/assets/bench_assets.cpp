// Cost of serving an embedded asset once it has been decoded, against a plain
// copy of the same bytes in memory, measured in the same run: the largest
// script of the web UI (served from the cache) and the overlay page (copied
// for its fresh nonces, with the policy completed). The summary line gives
// both as multiples of the copy.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/logging.h"
#include "main/app_config.h"
#include "platform/assets/asset_server.h"

namespace {

using murla::platform::AssetServer;
using murla::platform::embedded_web_assets;
using murla::platform::EmbeddedAsset;

std::string largest_script() {
  std::string key;
  std::size_t size = 0;
  for (const EmbeddedAsset& asset : embedded_web_assets().assets) {
    if (asset.key.ends_with(".js") && asset.plain_size >= size) {
      key = std::string(asset.key);
      size = asset.plain_size;
    }
  }
  return key;
}

const AssetServer& server() {
  static const AssetServer instance(embedded_web_assets(), std::string(murla::kContentSecurityPolicy));
  return instance;
}

void copy_of(benchmark::State& state, const std::string& key) {
  auto served = server().serve(key);
  if (!served) return state.SkipWithError(served.error().text.c_str());
  const std::string& bytes = *served->body;
  for (auto _ : state) {
    std::string copy = bytes;
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void serve(benchmark::State& state, const std::string& key) {
  if (auto first = server().serve(key); !first) return state.SkipWithError(first.error().text.c_str());
  std::size_t size = 0;
  for (auto _ : state) {
    auto served = server().serve(key);
    size = served->body->size();
    benchmark::DoNotOptimize(served);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_CopyScript(benchmark::State& state) { copy_of(state, largest_script()); }
void BM_ServeScript(benchmark::State& state) { serve(state, largest_script()); }
void BM_CopyOverlayPage(benchmark::State& state) { copy_of(state, "/overlay.html"); }
void BM_ServeOverlayPage(benchmark::State& state) { serve(state, "/overlay.html"); }
BENCHMARK(BM_CopyScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyOverlayPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeOverlayPage)->Unit(benchmark::kMicrosecond);

// Console output as usual, plus the mean real time per iteration of every
// benchmark for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        seconds_[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
  }
  const std::map<std::string, double>& seconds() const { return seconds_; }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  murla::log::init("warn", false);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& seconds = reporter.seconds();
  std::printf("ratios against a memory copy of the same bytes:");
  for (const auto& [serve_name, copy_name] :
       {std::pair{"BM_ServeScript", "BM_CopyScript"}, std::pair{"BM_ServeOverlayPage", "BM_CopyOverlayPage"}}) {
    const auto served = seconds.find(serve_name);
    const auto copied = seconds.find(copy_name);
    if (served == seconds.end() || copied == seconds.end() || copied->second <= 0) continue;
    std::printf(" %s %.2fx", serve_name, served->second / copied->second);
  }
  std::printf("\n");
  return 0;
}
