// Cost of the key monitor's per-event work (X translation, map_event and the
// manager's handle) against the least work of the same kind, a bare count of
// the trigger key's taps over the same events, measured in the same run (the
// empty loop shows what iterating alone costs). Each benchmark also reports how many heap allocations the
// loop made per event: the callback path must make none.

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "keyboard/key_monitor.h"
#include "platform/x11/key_translate.h"
#include "support/benchmark_ratios.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

// The replacement pair counts every allocation; GCC cannot see that these
// two belong together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using murla::keyboard::VoiceTriggerManager;
using murla::keyboard::macos::map_event;
using murla::platform::x11::KeyTranslator;
using murla::platform::x11::RawInput;

struct RawStep {
  RawInput kind;
  std::uint32_t detail;
};

// Typing with pointer moves between taps of F13 (X keycode 191).
std::vector<RawStep> workload() {
  std::vector<RawStep> steps;
  for (int i = 0; i < 64; ++i) {
    steps.push_back({RawInput::Motion, 0});
    steps.push_back({RawInput::KeyDown, 38});
    steps.push_back({RawInput::KeyUp, 38});
    steps.push_back({RawInput::KeyDown, 191});
    steps.push_back({RawInput::KeyUp, 191});
    steps.push_back({RawInput::ButtonDown, 1});
    steps.push_back({RawInput::Motion, 0});
    steps.push_back({RawInput::ButtonUp, 1});
  }
  return steps;
}

void report_allocations(benchmark::State& state, long before, std::size_t events) {
  const long made = g_allocations.load() - before;
  state.counters["allocs_per_event"] =
      static_cast<double>(made) / static_cast<double>(state.iterations() * static_cast<std::int64_t>(events));
}

void BM_EmptyLoop(benchmark::State& state) {
  const auto steps = workload();
  const long before = g_allocations.load();
  for (auto _ : state) {
    for (const RawStep& step : steps) benchmark::DoNotOptimize(step);
  }
  report_allocations(state, before, steps.size());
}
BENCHMARK(BM_EmptyLoop);

// The least work of the same kind, the floor of the ratio: a detector that
// knows only the trigger's key code and counts its down-up pairs, with no
// translation, no policy and no manager.
void BM_BareTapCount(benchmark::State& state) {
  const auto steps = workload();
  const long before = g_allocations.load();
  bool down = false;
  std::uint64_t taps = 0;
  for (auto _ : state) {
    for (const RawStep& step : steps) {
      if (step.detail != 191) continue;
      if (step.kind == RawInput::KeyDown) {
        down = true;
      } else if (step.kind == RawInput::KeyUp && down) {
        down = false;
        ++taps;
      }
    }
    benchmark::DoNotOptimize(taps);
  }
  report_allocations(state, before, steps.size());
}
BENCHMARK(BM_BareTapCount);

void BM_TranslateMapAndHandle(benchmark::State& state) {
  const auto steps = workload();
  VoiceTriggerManager manager(murla::keyboard::policy::VoiceTriggerKey::F13);
  KeyTranslator translator;
  std::uint64_t t = 0;
  const long before = g_allocations.load();
  for (auto _ : state) {
    for (const RawStep& step : steps) {
      t += 60;
      if (auto event = translator.translate(step.kind, step.detail)) {
        event->time_ms = t;
        if (const auto edge = map_event(manager.configured_key(), event->type, *event)) {
          benchmark::DoNotOptimize(manager.handle(*edge, t));
        }
      }
    }
  }
  report_allocations(state, before, steps.size());
}
BENCHMARK(BM_TranslateMapAndHandle);

}  // namespace

int main(int argc, char** argv) {
  return murla::testing::run_benchmarks_and_print_ratios(argc, argv, "keyboard",
                                                         {{"BM_TranslateMapAndHandle", "BM_BareTapCount"}});
}
