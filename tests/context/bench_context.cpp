// The cost of one context capture, as the observer makes one every 250 ms:
// on the simulated desktop (the capture's own work, the baseline), on the
// real X server alone (the accessibility bus left out), and on the real X
// server with the focused element read over the accessibility bus.
//
// The real desktop runs under Xvfb with the text target focused: without a
// prepared desktop the program re-runs itself through bench_context.sh,
// which prepares one.

#include <unistd.h>

#include <cstdlib>

#include "context/capture.h"
#include "platform/sim/sim_desktop.h"
#include "platform/system_desktop.h"
#include "support/benchmark_ratios.h"
#include "support/prepared_desktop.h"

namespace {

using murla::context::AppContext;
using murla::context::capture_context;

// The real desktop's frontmost application without its focused element.
class WithoutAccessibility final : public murla::platform::DesktopContext {
 public:
  std::optional<murla::platform::FrontmostApplication> frontmost_application() override {
    return desktop_->frontmost_application();
  }
  std::optional<murla::platform::FocusedElementFacts> focused_element(std::uint32_t) override { return std::nullopt; }

 private:
  std::shared_ptr<murla::platform::DesktopContext> desktop_ = murla::platform::system_desktop_context();
};

void BM_CaptureSimulated(benchmark::State& state) {
  murla::platform::sim::SimDesktop desktop;
  desktop.set_frontmost(
      murla::platform::FrontmostApplication{4242, "org.gnome.TextEditor", "Text Editor", "/usr/bin/x"});
  desktop.set_focused_element(
      4242, murla::platform::FocusedElementFacts{.editable_text = true, .text = true, .editable = true});
  for (auto _ : state) benchmark::DoNotOptimize(capture_context(desktop, "observer"));
}
BENCHMARK(BM_CaptureSimulated);

void BM_CaptureX11(benchmark::State& state) {
  WithoutAccessibility desktop;
  if (capture_context(desktop, "observer").process_id == 0) {
    state.SkipWithError("no frontmost application on this X server");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(capture_context(desktop, "observer"));
}
BENCHMARK(BM_CaptureX11);

void BM_CaptureX11WithAccessibility(benchmark::State& state) {
  auto desktop = murla::platform::system_desktop_context();
  AppContext first;
  for (int i = 0; i < 50 && first.focused_element_role == "unknown"; ++i) {
    first = capture_context(*desktop, "observer");
    if (first.focused_element_role == "unknown") ::usleep(100'000);
  }
  if (first.focused_element_role == "unknown") {
    state.SkipWithError("the accessibility bus shows no focused text element");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(capture_context(*desktop, "observer"));
}
BENCHMARK(BM_CaptureX11WithAccessibility);

}  // namespace

int main(int argc, char** argv) {
  murla::testing::run_on_prepared_desktop(argc, argv, MURLA_CONTEXT_BENCH_SCRIPT, MURLA_PROJECT_DIR, MURLA_TEXT_TARGET);
  return murla::testing::run_benchmarks_and_print_ratios(argc, argv, "context capture",
                                                         {{"BM_CaptureX11", "BM_CaptureSimulated"},
                                                          {"BM_CaptureX11WithAccessibility", "BM_CaptureSimulated"},
                                                          {"BM_CaptureX11WithAccessibility", "BM_CaptureX11"}});
}
