// The overlay's hot paths on a headless application (the window operations
// are recorded, not drawn):
//
// - a trigger tap: the delivery's whole toggle (target capture on a
//   simulated desktop, pending slot, waiting state, reveal, "ptt-toggle" and
//   its diagnostic line, the events handed to the pages), against a test
//   tap, which only emits and logs;
// - update_overlay_state, 1,000 calls as the voice runtime sends them while
//   listening, with their median and 99th percentile, against the merge of
//   the same update alone.

#include <algorithm>
#include <chrono>
#include <vector>

#include "context/context_detector.h"
#include "keyboard/trigger_delivery.h"
#include "keyboard/trigger_delivery_state.h"
#include "platform/builder.h"
#include "platform/headless/headless_app.h"
#include "platform/sim/sim_desktop.h"
#include "support/benchmark_ratios.h"
#include "support/data_home.h"
#include "window/window_state.h"

namespace {

using murla::Json;

// The diagnostic log is written below a private data folder.
const murla::testing::ScopedDataHome kDataHome;

// A headless application with the shared state the delivery looks up, its
// overlay prepared and the runtime's first poll done.
struct OverlayApp {
  OverlayApp() {
    desktop->set_frontmost(murla::platform::FrontmostApplication{4242, "org.gnome.TextEditor", "Text Editor", "/x"});
    desktop->set_focused_element(
        4242, murla::platform::FocusedElementFacts{.editable_text = true, .text = true, .editable = true});
    murla::platform::Builder builder;
    builder.manage(delivery).manage(windows).manage(std::make_shared<murla::context::ContextDetector>(desktop));
    murla::platform::AppConfig config;
    murla::platform::WindowConfig main;
    main.label = "main";
    main.visible = false;
    config.windows.push_back(main);
    app = std::make_unique<murla::platform::headless::HeadlessApp>(std::move(builder), config);
    (void)app->start();
    windows->prewarm_overlay(*app);
    (void)delivery->mark_frontend_ready();
  }
  ~OverlayApp() { app->exit(0); }

  std::shared_ptr<murla::platform::sim::SimDesktop> desktop = std::make_shared<murla::platform::sim::SimDesktop>();
  std::shared_ptr<murla::keyboard::TriggerDeliveryState> delivery =
      std::make_shared<murla::keyboard::TriggerDeliveryState>();
  std::shared_ptr<murla::window::WindowState> windows = std::make_shared<murla::window::WindowState>();
  std::unique_ptr<murla::platform::headless::HeadlessApp> app;
};

void BM_TestTap(benchmark::State& state) {
  OverlayApp overlay;
  for (auto _ : state) {
    murla::keyboard::deliver_test_tap(*overlay.app, 1);
    overlay.app->run_pending();
  }
}
BENCHMARK(BM_TestTap);

void BM_ToggleTap(benchmark::State& state) {
  OverlayApp overlay;
  for (auto _ : state) {
    murla::keyboard::deliver_toggle(*overlay.app);
    overlay.app->run_pending();
    state.PauseTiming();
    (void)overlay.windows->hide_overlay(*overlay.app);
    overlay.app->run_pending();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ToggleTap);

// What the runtime sends about 20 times a second while listening.
Json listening_update(int n) {
  Json bars = Json::array();
  for (int i = 0; i < 24; ++i) bars.push_back(4 + (i * 7 + n) % 28);
  return Json{{"state", "listening"},
              {"layout", "caption"},
              {"bars", bars},
              {"barCount", 24},
              {"elapsedSec", n / 20.0},
              {"showDuration", true},
              {"theme", "black-rainbow"},
              {"transcriptText", "please send the report to the team tomorrow"}};
}

void BM_MergeOnly(benchmark::State& state) {
  Json stored = Json{{"state", "hidden"}};
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const Json update = listening_update(n++);
    state.ResumeTiming();
    murla::window::merge_overlay_payload(stored, update);
    benchmark::DoNotOptimize(stored);
  }
}
BENCHMARK(BM_MergeOnly)->Iterations(1000);

void BM_UpdateOverlayState(benchmark::State& state) {
  OverlayApp overlay;
  std::vector<double> micros;
  micros.reserve(1000);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const Json update = listening_update(n++);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    overlay.windows->update_overlay_state(*overlay.app, update);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    overlay.app->run_pending();
    state.ResumeTiming();
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
BENCHMARK(BM_UpdateOverlayState)->Iterations(1000);

}  // namespace

int main(int argc, char** argv) {
  return murla::testing::run_benchmarks_and_print_ratios(
      argc, argv, "overlay", {{"BM_ToggleTap", "BM_TestTap"}, {"BM_UpdateOverlayState", "BM_MergeOnly"}});
}
