// Cost of serving an embedded asset as the app scheme answers a request,
// against the least work that gives the same bytes, measured in the same run.
// A request's real cost is the lookup, the body (decoded on an asset's first
// request, copied with fresh nonces for a page) and the copy of the body into
// the response.
//
// Floors (what each ratio can not go below):
// - a script from the cache against one copy of its bytes: 1.0x (the
//   response's copy, plus the lookup);
// - a script's first request (a fresh server) against decoding the same
//   brotli stream and copying the result: 1.0x (that work, plus the lookup);
// - the overlay page against a copy of its bytes and of its completed policy
//   plus the random bytes of its fresh nonces: 1.0x (that work, plus finding
//   the placeholders, writing the nonces in and assembling the policy).

#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <openssl/rand.h>

#include "support/benchmark_ratios.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/logging.h"
#include "main/app_config.h"
#include "platform/assets/asset_server.h"
#include "platform/assets/embedded_assets.h"

namespace {

using murla::platform::AssetServer;
using murla::platform::embedded_web_assets;
using murla::platform::EmbeddedAsset;

const EmbeddedAsset& largest_script() {
  const EmbeddedAsset* largest = nullptr;
  for (const EmbeddedAsset& asset : embedded_web_assets().assets) {
    if (asset.key.ends_with(".js") && (!largest || asset.plain_size >= largest->plain_size)) largest = &asset;
  }
  return *largest;
}

const std::string kPolicy(murla::kContentSecurityPolicy);

const AssetServer& warm_server() {
  static const AssetServer instance(embedded_web_assets(), kPolicy);
  return instance;
}

// The copy the scheme handler makes of a body into the response it hands to
// the web view.
std::vector<char> response_copy(const std::string& body) { return std::vector<char>(body.begin(), body.end()); }

void copy_of(benchmark::State& state, const std::string& key) {
  auto served = warm_server().serve(key);
  if (!served) return state.SkipWithError(served.error().text.c_str());
  const std::string& bytes = *served->body;
  for (auto _ : state) {
    auto copy = response_copy(bytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void serve(benchmark::State& state, const AssetServer& server, const std::string& key) {
  auto served = server.serve(key);
  if (!served) return state.SkipWithError(served.error().text.c_str());
  benchmark::DoNotOptimize(response_copy(*served->body).data());
  benchmark::ClobberMemory();
}

void BM_CopyScript(benchmark::State& state) { copy_of(state, std::string(largest_script().key)); }

void BM_ServeScript(benchmark::State& state) {
  const std::string key(largest_script().key);
  if (auto first = warm_server().serve(key); !first) return state.SkipWithError(first.error().text.c_str());
  for (auto _ : state) serve(state, warm_server(), key);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest_script().plain_size));
}

void BM_DecodeAndCopyScript(benchmark::State& state) {
  const EmbeddedAsset& asset = largest_script();
  for (auto _ : state) {
    std::string plain(asset.plain_size, '\0');
    std::size_t size = plain.size();
    if (BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                reinterpret_cast<std::uint8_t*>(plain.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
      return state.SkipWithError("the script does not decode");
    }
    benchmark::DoNotOptimize(response_copy(plain).data());
    benchmark::ClobberMemory();
    // The server keeps its decoded bytes: freeing them is no part of a request.
    state.PauseTiming();
    std::string().swap(plain);
    state.ResumeTiming();
  }
}

void BM_ServeScriptFirstRequest(benchmark::State& state) {
  const std::string key(largest_script().key);
  for (auto _ : state) {
    state.PauseTiming();
    auto server = std::make_unique<AssetServer>(embedded_web_assets(), kPolicy);
    state.ResumeTiming();
    serve(state, *server, key);
    state.PauseTiming();
    server.reset();
    state.ResumeTiming();
  }
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

void BM_CopyOverlayPageWithNonces(benchmark::State& state) {
  const EmbeddedAsset* asset = embedded_web_assets().find("/overlay.html");
  if (!asset) return state.SkipWithError("no overlay page");
  std::string plain(asset->plain_size, '\0');
  std::size_t size = plain.size();
  BrotliDecoderDecompress(asset->compressed.size(), asset->compressed.data(), &size,
                          reinterpret_cast<std::uint8_t*>(plain.data()));
  const std::size_t nonces = count_of(plain, murla::platform::kScriptNoncePlaceholder) +
                             count_of(plain, murla::platform::kStyleNoncePlaceholder);
  auto served = warm_server().serve("/overlay.html");
  if (!served || !served->content_security_policy) return state.SkipWithError("the overlay page has no policy");
  const std::string policy = *served->content_security_policy;
  for (auto _ : state) {
    std::array<unsigned char, 8> random{};
    for (std::size_t i = 0; i < nonces; ++i) RAND_bytes(random.data(), static_cast<int>(random.size()));
    benchmark::DoNotOptimize(random.data());
    benchmark::DoNotOptimize(response_copy(plain).data());
    std::string policy_copy = policy;
    benchmark::DoNotOptimize(policy_copy.data());
    benchmark::ClobberMemory();
  }
}

void BM_ServeOverlayPage(benchmark::State& state) {
  if (auto first = warm_server().serve("/overlay.html"); !first) return state.SkipWithError(first.error().text.c_str());
  for (auto _ : state) serve(state, warm_server(), "/overlay.html");
}

BENCHMARK(BM_CopyScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeAndCopyScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeScriptFirstRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyOverlayPageWithNonces)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeOverlayPage)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  murla::log::init("warn", false);
  return murla::testing::run_benchmarks_and_print_ratios(
      argc, argv, "ratios against the same bytes made the cheapest way (floor 1.0x each)",
      {{"BM_ServeScript", "BM_CopyScript"},
       {"BM_ServeScriptFirstRequest", "BM_DecodeAndCopyScript"},
       {"BM_ServeOverlayPage", "BM_CopyOverlayPageWithNonces"}});
}
