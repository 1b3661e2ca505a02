// Cost of serving an embedded asset once it has been decoded, against a plain
// copy of the same bytes in memory, measured in the same run: the largest
// script of the web UI (served from the cache) and the overlay page (copied
// for its fresh nonces, with the policy completed). The summary line gives
// both as multiples of the copy.

#include <benchmark/benchmark.h>

#include "support/benchmark_ratios.h"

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

}  // namespace

int main(int argc, char** argv) {
  murla::log::init("warn", false);
  return murla::testing::run_benchmarks_and_print_ratios(argc, argv, "ratios against a memory copy of the same bytes",
                                                         {{"BM_ServeScript", "BM_CopyScript"}, {"BM_ServeOverlayPage", "BM_CopyOverlayPage"}});
}
