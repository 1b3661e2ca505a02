// The main thread's time in paste_text on each road, on a real X server with
// the accessibility bus and the text target focused:
//
// - direct insertion into the focused entry over the accessibility bus,
//   against the least work of that kind: one InsertText call to the entry,
//   already found, and its answer (through libatspi);
// - the clipboard and Control+V into the frontmost target (no activation
//   needed), against the least work of that kind: Control+V by XTest with
//   the 12 ms between its press and its release that the insertion keeps,
//   and the server's answer;
// - a refused target (a password entry): the clipboard and the fallback
//   card, against a bare XTest key round trip (press, release, and the
//   server's answer).
//
// The application around it is headless (its clipboard in memory); the
// desktop work is real. Without a prepared desktop the program re-runs
// itself through tests/context/bench_context.sh, which prepares one.

#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <vector>

#include "base/logging.h"
#include "commands/inject.h"
#include "context/context_detector.h"
#include "platform/builder.h"
#include "platform/headless/headless_app.h"
#include "platform/x11/inject_x11.h"
#include "support/benchmark_ratios.h"
#include "support/data_home.h"
#include "support/prepared_desktop.h"
#include "window/window_state.h"

#include <atspi/atspi.h>

// Xlib last: its macros (Bool, Status, None) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using murla::context::AppContext;

const murla::testing::ScopedDataHome kDataHome;

struct PasteBench {
  PasteBench() {
    murla::platform::AppConfig config;
    app = std::make_unique<murla::platform::headless::HeadlessApp>(murla::platform::Builder{}, config);
    (void)app->start();
    windows.prewarm_overlay(*app);
    for (int i = 0; i < 50; ++i) {
      target = detector.capture("probe");
      if (target.focused_element_role == "AXTextArea") break;
      ::usleep(100'000);
    }
  }
  ~PasteBench() { app->exit(0); }

  bool run(benchmark::State& state, const AppContext& to, std::string_view strategy) {
    const auto result = murla::commands::paste::paste_text(*app, windows, detector, *desktop, "x", to);
    app->run_pending();
    if (result.strategy != strategy) {
      state.SkipWithError(("the insertion went by " + result.strategy + ": " + result.detail).c_str());
      return false;
    }
    return true;
  }

  std::unique_ptr<murla::platform::headless::HeadlessApp> app;
  murla::window::WindowState windows;
  murla::context::ContextDetector detector;
  // On X11 it keeps nothing in the data folder.
  std::shared_ptr<murla::platform::TextInsertion> desktop =
      murla::platform::x11::make_text_insertion(std::filesystem::temp_directory_path());
  AppContext target;
};

// The keys pressed in turn, the last one held for `hold_ms`, then released
// in the other order, and the server's answer; each iteration of `state`.
void press_and_release(benchmark::State& state, std::initializer_list<const char*> keys, int hold_ms) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    state.SkipWithError("no X display");
    return;
  }
  std::vector<KeyCode> codes;
  for (const char* key : keys) codes.push_back(XKeysymToKeycode(display, XStringToKeysym(key)));
  for (auto _ : state) {
    for (const KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
    if (hold_ms > 0) {
      XSync(display, False);
      ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
    }
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
      XTestFakeKeyEvent(display, *code, False, CurrentTime);
    XSync(display, False);
  }
  XCloseDisplay(display);
}

void BM_XTestKeyRoundTrip(benchmark::State& state) { press_and_release(state, {"Shift_L"}, 0); }
BENCHMARK(BM_XTestKeyRoundTrip);

void BM_XTestPasteChord(benchmark::State& state) { press_and_release(state, {"Control_L", "v"}, 12); }
BENCHMARK(BM_XTestPasteChord)->UseRealTime();

// The element of the process `pid` that has the focus, searched depth first
// (at most `depth` levels); null when there is none.
AtspiAccessible* focused_below(AtspiAccessible* node, int depth) {
  if (node == nullptr || depth < 0) return nullptr;
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  const bool focused = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
  if (states != nullptr) g_object_unref(states);
  if (focused) return static_cast<AtspiAccessible*>(g_object_ref(node));
  const gint children = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    AtspiAccessible* found = focused_below(child, depth - 1);
    if (child != nullptr) g_object_unref(child);
    if (found != nullptr) return found;
  }
  return nullptr;
}

AtspiAccessible* focused_element_of(std::uint32_t pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* found = nullptr;
  const gint applications = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < applications && found == nullptr; ++i) {
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (application == nullptr) continue;
    if (atspi_accessible_get_process_id(application, nullptr) == pid) found = focused_below(application, 12);
    g_object_unref(application);
  }
  g_object_unref(desktop);
  return found;
}

// Empties the focused entry of the process, so that every benchmark that
// inserts starts from the same text.
void clear_focused_text(std::uint32_t pid) {
  AtspiAccessible* element = focused_element_of(pid);
  if (element == nullptr) return;
  if (AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(element)) {
    (void)atspi_editable_text_delete_text(editable, 0, G_MAXINT, nullptr);
    g_object_unref(editable);
  }
  g_object_unref(element);
}

void BM_BareInsertText(benchmark::State& state) {
  PasteBench bench;
  clear_focused_text(bench.target.process_id);
  AtspiAccessible* element = focused_element_of(bench.target.process_id);
  AtspiEditableText* editable = element != nullptr ? atspi_accessible_get_editable_text_iface(element) : nullptr;
  if (editable == nullptr) {
    state.SkipWithError("the accessibility bus shows no focused editable element");
  } else {
    for (auto _ : state) {
      if (!atspi_editable_text_insert_text(editable, 0, "x", 1, nullptr)) {
        state.SkipWithError("the element refused the text");
        break;
      }
    }
    g_object_unref(editable);
  }
  if (element != nullptr) g_object_unref(element);
}
// The inserting benchmarks run as many times each, from an empty entry:
// the entry's text grows by one character per insertion, and its length
// changes what an insertion costs.
constexpr int kInsertions = 200;
BENCHMARK(BM_BareInsertText)->Iterations(kInsertions)->UseRealTime();

void BM_PasteDirect(benchmark::State& state) {
  PasteBench bench;
  clear_focused_text(bench.target.process_id);
  if (bench.target.focused_element_role != "AXTextArea") {
    state.SkipWithError("the accessibility bus shows no focused text element");
    return;
  }
  for (auto _ : state) {
    if (!bench.run(state, bench.target, "accessibility_selected_text")) break;
  }
}
BENCHMARK(BM_PasteDirect)->Iterations(kInsertions)->UseRealTime();

void BM_PasteKeystroke(benchmark::State& state) {
  PasteBench bench;
  // The same frontmost target, as if its element could not be read.
  AppContext opaque = bench.target;
  opaque.focused_element_role = "unknown";
  opaque.has_caret = false;
  opaque.is_keyboard_focusable = false;
  opaque.is_read_only = std::nullopt;
  for (auto _ : state) {
    if (!bench.run(state, opaque, "command_v")) break;
  }
}
BENCHMARK(BM_PasteKeystroke)->UseRealTime();

void BM_PasteRefusedTarget(benchmark::State& state) {
  PasteBench bench;
  AppContext password = bench.target;
  password.focused_element_role = "AXSecureTextField";
  for (auto _ : state) {
    if (!bench.run(state, password, "clipboard")) break;
  }
}
BENCHMARK(BM_PasteRefusedTarget);

}  // namespace

int main(int argc, char** argv) {
  murla::testing::run_on_prepared_desktop(argc, argv, MURLA_DESKTOP_BENCH_SCRIPT, MURLA_PROJECT_DIR, MURLA_TEXT_TARGET);
  // Every paste logs its steps; only errors belong in the benchmark's output.
  murla::log::init("error", false);
  atspi_init();
  return murla::testing::run_benchmarks_and_print_ratios(argc, argv, "paste_text main-thread time",
                                                         {{"BM_PasteDirect", "BM_BareInsertText"},
                                                          {"BM_PasteKeystroke", "BM_XTestPasteChord"},
                                                          {"BM_PasteRefusedTarget", "BM_XTestKeyRoundTrip"}});
}
