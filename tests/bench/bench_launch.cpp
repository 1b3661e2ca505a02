// Launch to the main window mapped: Murla against a bare WebKitGTK window
// showing Murla's own main page (murla-bare-webview serving the built web UI;
// the page runs in its browser preview), both started the same way in the
// same run. Each iteration starts the program, waits on the X server for its
// first large top-level window to be mapped, reads the memory of the process
// and its descendants (the web and network processes) at that moment and
// stops it. Needs DISPLAY (scripts/bench starts a virtual display with a
// window manager and a session bus).
//
// The floor of the ratio is about 1.0: Murla maps the same kind of window
// with the same page in it, after more work of its own.
//
// The second benchmark measures, on both sides, the page's first contentful
// paint (the same page's root rendered on both sides): from the mapping and
// from the launch, and the processor time all the program's processes have
// used by then. Then, with the window open and the program left alone for
// MURLA_BENCH_SETTLE_S seconds (10), the memory of all its processes (RSS and
// PSS from /proc/PID/smaps_rollup): Murla's overlay page with its voice
// runtime loads after the main window's first paint, and counts. Murla
// starts there as the desktop probe (Murla's own start-up with a hook that
// runs a script in the main window once its page has loaded); the baseline
// runs the same script, first_paint.js, itself. The script reads the paint
// from the page's performance timeline and answers with its wall-clock
// moment, which is set against the wall-clock moment of the map.

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Windows at least this large on both sides count as "the main window"; the
// tray's icon window and tool tips are smaller.
constexpr int kMainWindowMinimum = 300;
constexpr auto kMapTimeout = std::chrono::seconds(60);
constexpr auto kPaintTimeout = std::chrono::seconds(60);

struct XDisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

Display* display() {
  static std::unique_ptr<Display, XDisplayCloser> shared(XOpenDisplay(nullptr));
  return shared.get();
}

// Resident and proportional set size in MiB of a process and its
// descendants: the web view's pages live in processes of their own.
struct Memory {
  double rss_mib = 0;
  double pss_mib = 0;
};

struct Launch {
  double seconds = 0;
  Memory memory;
  // Milliseconds from the map to the page's first contentful paint, and from
  // navigation start to it (only when the launch asked for the paint).
  double map_to_paint_ms = 0;
  double paint_since_navigation_ms = 0;
  // The processor time (user and system) of all the program's processes
  // when the paint was reported, and their memory after the settling time.
  double cpu_to_paint_ms = 0;
  Memory settled;
};

// How long a launch that asked for the paint is left alone, window open,
// before its memory is read.
std::chrono::seconds settle_time() {
  const char* value = std::getenv("MURLA_BENCH_SETTLE_S");
  return std::chrono::seconds(value ? std::atoi(value) : 10);
}

// Where a launch finds the page's answer to first_paint.js, and the file
// whose creation lets the program end (the probe waits for it).
struct PaintReadback {
  std::filesystem::path result;
  std::filesystem::path done;
};

double epoch_ms(std::chrono::system_clock::time_point at) {
  return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
}

// Waits for the page's answer and reads the paint out of it (or an error
// text).
std::optional<std::string> read_paint(pid_t pid, const PaintReadback& paint, double mapped_epoch_ms, Launch& out) {
  const auto start = Clock::now();
  while (!std::filesystem::exists(paint.result)) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return "the program ended before its page reported a paint";
    if (Clock::now() - start > kPaintTimeout) return "the page reported no paint within the time-out";
    ::usleep(10'000);
  }
  const double read_epoch_ms = epoch_ms(std::chrono::system_clock::now());
  std::ifstream in(paint.result);
  const auto answer =
      nlohmann::json::parse(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), nullptr, false);
  if (!answer.is_object()) return "the page's paint answer is not a JSON object";
  if (answer.contains("error")) return answer["error"].dump();
  if (!answer.value("rootRendered", false)) return "the page's root element had no content after its first paint";
  if (!answer["epochMs"].is_number() || !answer["sinceNavigationMs"].is_number()) {
    return "the page's paint answer has no times: " + answer.dump();
  }
  // The page's clock and ours are the same wall clock; a paint that lies
  // after its answer was read would show they are not.
  const double paint_epoch_ms = answer["epochMs"].get<double>();
  if (paint_epoch_ms > read_epoch_ms + 5) {
    return "the page's paint lies " + std::to_string(paint_epoch_ms - read_epoch_ms) +
           " ms after its answer was read: the page's clock does not match this one";
  }
  out.map_to_paint_ms = paint_epoch_ms - mapped_epoch_ms;
  out.paint_since_navigation_ms = answer["sinceNavigationMs"].get<double>();
  return std::nullopt;
}

// The process and its descendants (the web and network processes of a
// WebKitGTK program), read from /proc.
std::vector<pid_t> process_tree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "pid (command) state ppid ...": the command may hold spaces and parentheses.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    parents.emplace_back(static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(parent));
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// User and system time of the process tree in milliseconds, with that of
// the children its members have already waited for.
double tree_cpu_ms(pid_t pid) {
  const double ticks_per_ms = static_cast<double>(::sysconf(_SC_CLK_TCK)) / 1000.0;
  double ticks = 0;
  for (pid_t member : process_tree(pid)) {
    std::ifstream stat("/proc/" + std::to_string(member) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    // After the command: state (field 3) ... utime (14), stime (15), cutime (16), cstime (17).
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    if (values.size() < 15) continue;
    for (std::size_t field = 11; field <= 14; ++field) ticks += std::strtod(values[field].c_str(), nullptr);
  }
  return ticks / ticks_per_ms;
}

Memory tree_memory(pid_t pid) {
  Memory total;
  for (pid_t member : process_tree(pid)) {
    std::ifstream rollup("/proc/" + std::to_string(member) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Rss:", 0) == 0) total.rss_mib += std::strtod(line.c_str() + 4, nullptr) / 1024.0;
      if (line.rfind("Pss:", 0) == 0) total.pss_mib += std::strtod(line.c_str() + 4, nullptr) / 1024.0;
    }
  }
  return total;
}

bool is_main_window(Display* x, const XMapEvent& map) {
  if (map.override_redirect) return false;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x, map.window, &attributes)) return false;
  return attributes.width >= kMainWindowMinimum && attributes.height >= kMainWindowMinimum;
}

void drain(Display* x) {
  XSync(x, False);
  while (XPending(x) > 0) {
    XEvent event;
    XNextEvent(x, &event);
  }
}

// Starts `argv` with `env`, returns once its main window is mapped and, when
// `paint` is given, its page has reported its first paint (or an error
// text), and stops the process.
std::optional<std::string> launch_until_mapped(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env, Launch& out,
                                               const std::optional<PaintReadback>& paint = std::nullopt) {
  if (paint) {
    std::filesystem::remove(paint->result);
    std::filesystem::remove(paint->done);
  }
  Display* x = display();
  drain(x);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> environment;
  environment.reserve(env.size() + 1);
  for (const auto& e : env) environment.push_back(const_cast<char*>(e.c_str()));
  environment.push_back(nullptr);

  // The programs' own log lines would drown the table.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &quiet, nullptr, args.data(), environment.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return "cannot start " + argv[0];
  std::optional<std::string> failure = "no window was mapped within the time-out";
  while (Clock::now() - start < kMapTimeout) {
    if (XPending(x) == 0) {
      pollfd fd{ConnectionNumber(x), POLLIN, 0};
      ::poll(&fd, 1, 100);
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = 0;
        failure = argv[0] + " ended before mapping a window";
        break;
      }
      continue;
    }
    XEvent event;
    XNextEvent(x, &event);
    if (event.type == MapNotify && is_main_window(x, event.xmap)) {
      out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      const double mapped_epoch_ms = epoch_ms(std::chrono::system_clock::now());
      out.memory = tree_memory(pid);
      failure = paint ? read_paint(pid, *paint, mapped_epoch_ms, out) : std::nullopt;
      if (paint && !failure) {
        out.cpu_to_paint_ms = tree_cpu_ms(pid);
        std::this_thread::sleep_for(settle_time());
        out.settled = tree_memory(pid);
      }
      if (paint) std::ofstream(paint->done) << "done\n";
      break;
    }
  }
  if (pid > 0) {
    ::kill(pid, SIGTERM);  // both programs end on it; the probe also on `done`
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  return failure;
}

std::vector<std::string> inherited_environment(const std::string& home) {
  std::vector<std::string> env{"HOME=" + home};
  for (const char* name : {"DISPLAY", "PATH", "DBUS_SESSION_BUS_ADDRESS", "LANG"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

const murla::testing::TempDir& scratch() {
  static const murla::testing::TempDir folder;
  return folder;
}

struct Program {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::vector<double> seconds;
  Memory memory;
  std::optional<PaintReadback> paint;
  std::vector<double> paint_since_navigation_ms;
  std::vector<double> launch_to_paint_ms;
  std::vector<double> cpu_to_paint_ms;
  std::vector<double> settled_rss_mib;
  std::vector<double> settled_pss_mib;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Medians of both sides in milliseconds, for the summary lines.
struct SideBySide {
  double murla_ms = 0;
  double bare_ms = 0;
};
SideBySide launch_ms;
SideBySide first_paint_ms;
SideBySide launch_to_paint_ms;
SideBySide cpu_to_paint_ms;
SideBySide settled_rss_mib;
SideBySide settled_pss_mib;

// The floor shows Murla's own main page: the built web UI served from its
// folder, so the same scripts and stylesheet load and render, only without
// Murla's native side (the page runs in its browser preview).
std::vector<std::string> bare_argv() { return {MURLA_BARE_WEBVIEW, "--serve", MURLA_WEB_DIST, "index.html"}; }

// Launches every program once, untimed: it fills the page cache (and, for
// Murla, creates the store), which every later launch finds done.
std::optional<std::string> warm_up(const std::vector<Program*>& programs) {
  for (Program* program : programs) {
    Launch launch;
    if (auto failure = launch_until_mapped(program->argv, program->env, launch, program->paint)) return failure;
  }
  return std::nullopt;
}

// Launches both programs `state.iterations()` times, in turns that swap every
// time, so that both see the same machine load; `measure` gives a launch's
// measurement, which goes into the program's `seconds`, and the iteration's
// time is Murla's.
std::optional<std::string> launch_in_turns(benchmark::State& state, Program& bare, Program& murla,
                                           double (*measure)(const Launch&)) {
  bool bare_first = true;
  for (auto _ : state) {
    Program* order[] = {bare_first ? &bare : &murla, bare_first ? &murla : &bare};
    for (Program* program : order) {
      Launch launch;
      if (auto failure = launch_until_mapped(program->argv, program->env, launch, program->paint)) return failure;
      program->seconds.push_back(measure(launch));
      program->memory.rss_mib += launch.memory.rss_mib;
      program->memory.pss_mib += launch.memory.pss_mib;
      program->paint_since_navigation_ms.push_back(launch.paint_since_navigation_ms);
      program->launch_to_paint_ms.push_back(launch.seconds * 1000 + launch.map_to_paint_ms);
      program->cpu_to_paint_ms.push_back(launch.cpu_to_paint_ms);
      program->settled_rss_mib.push_back(launch.settled.rss_mib);
      program->settled_pss_mib.push_back(launch.settled.pss_mib);
    }
    state.SetIterationTime(murla.seconds.back());
    bare_first = !bare_first;
  }
  return std::nullopt;
}

// Each iteration launches both programs, in turns that swap every time, so
// that both see the same machine load; the iteration's time is Murla's. The
// counters give the medians and the resident memory at the moment of mapping.
void BM_LaunchSideBySide(benchmark::State& state) {
  if (!display()) return state.SkipWithError("no X display (DISPLAY is not set or cannot be opened)");
  XSelectInput(display(), DefaultRootWindow(display()), SubstructureNotifyMask);
  for (const char* home : {"bare-home", "murla-home"}) std::filesystem::create_directories(scratch() / home);
  // One home for every launch: after the warm-up, Murla opens a migrated
  // store, as it does on every start but the very first.
  Program bare{bare_argv(), inherited_environment((scratch() / "bare-home").string()), {}, {}};
  Program murla{{MURLA_EXECUTABLE}, inherited_environment((scratch() / "murla-home").string()), {}, {}};
  if (auto failure = warm_up({&bare, &murla})) return state.SkipWithError(failure->c_str());
  if (auto failure = launch_in_turns(state, bare, murla, [](const Launch& l) { return l.seconds; })) {
    return state.SkipWithError(failure->c_str());
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = median(bare.seconds) * 1000;
  state.counters["murla_ms"] = median(murla.seconds) * 1000;
  state.counters["bare_rss_mib"] = bare.memory.rss_mib / runs;
  state.counters["murla_rss_mib"] = murla.memory.rss_mib / runs;
  state.counters["bare_pss_mib"] = bare.memory.pss_mib / runs;
  state.counters["murla_pss_mib"] = murla.memory.pss_mib / runs;
  launch_ms = {median(murla.seconds) * 1000, median(bare.seconds) * 1000};
}
BENCHMARK(BM_LaunchSideBySide)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// Main window mapped to its first paint. The counters give the medians of map
// to paint and of navigation start to paint on both sides.
void BM_FirstPaintSideBySide(benchmark::State& state) {
  if (!display()) return state.SkipWithError("no X display (DISPLAY is not set or cannot be opened)");
  XSelectInput(display(), DefaultRootWindow(display()), SubstructureNotifyMask);
  const std::string script = MURLA_FIRST_PAINT_SCRIPT;
  for (const char* home : {"bare-paint-home", "probe-home"}) std::filesystem::create_directories(scratch() / home);
  const auto bare_result = scratch() / "bare-paint.json";
  const auto probe_result = scratch() / "probe-paint.json";
  const auto probe_done = scratch() / "probe-done";
  auto bare_args = bare_argv();
  bare_args.insert(bare_args.end(), {script, bare_result.string()});
  Program bare{bare_args, inherited_environment((scratch() / "bare-paint-home").string()), {}, {}};
  bare.paint = PaintReadback{bare_result, scratch() / "bare-done"};
  // The probe runs the script as its one step and writes the answer to
  // RESULT.1.
  Program murla{{MURLA_DESKTOP_PROBE, "--probe-out", probe_result.string(), "--probe-done", probe_done.string(),
                 "--probe-steps", script},
                inherited_environment((scratch() / "probe-home").string()),
                {},
                {}};
  murla.paint = PaintReadback{probe_result.string() + ".1", probe_done};
  if (auto failure = warm_up({&bare, &murla})) return state.SkipWithError(failure->c_str());
  if (auto failure = launch_in_turns(state, bare, murla, [](const Launch& l) { return l.map_to_paint_ms / 1000; })) {
    return state.SkipWithError(failure->c_str());
  }
  state.counters["bare_map_to_paint_ms"] = median(bare.seconds) * 1000;
  state.counters["murla_map_to_paint_ms"] = median(murla.seconds) * 1000;
  state.counters["bare_nav_to_paint_ms"] = median(bare.paint_since_navigation_ms);
  state.counters["murla_nav_to_paint_ms"] = median(murla.paint_since_navigation_ms);
  first_paint_ms = {median(murla.seconds) * 1000, median(bare.seconds) * 1000};
  state.counters["bare_launch_to_paint_ms"] = median(bare.launch_to_paint_ms);
  state.counters["murla_launch_to_paint_ms"] = median(murla.launch_to_paint_ms);
  state.counters["bare_cpu_to_paint_ms"] = median(bare.cpu_to_paint_ms);
  state.counters["murla_cpu_to_paint_ms"] = median(murla.cpu_to_paint_ms);
  state.counters["bare_settled_pss_mib"] = median(bare.settled_pss_mib);
  state.counters["murla_settled_pss_mib"] = median(murla.settled_pss_mib);
  launch_to_paint_ms = {median(murla.launch_to_paint_ms), median(bare.launch_to_paint_ms)};
  cpu_to_paint_ms = {median(murla.cpu_to_paint_ms), median(bare.cpu_to_paint_ms)};
  settled_rss_mib = {median(murla.settled_rss_mib), median(bare.settled_rss_mib)};
  settled_pss_mib = {median(murla.settled_pss_mib), median(bare.settled_pss_mib)};
}
BENCHMARK(BM_FirstPaintSideBySide)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf(
      "floor: a bare WebKitGTK window (murla-bare-webview) showing Murla's own built main page in its browser "
      "preview, the same React page, launched in turns with Murla; all processes of each program counted\n");
  const auto line = [](const char* what, const SideBySide& figure, const char* unit) {
    if (figure.bare_ms <= 0) {
      std::printf("%s: no figure (the run failed)\n", what);
      return;
    }
    std::printf("%s (medians): murla %.1f %s, floor %.1f %s, ratio %.2fx\n", what, figure.murla_ms, unit,
                figure.bare_ms, unit, figure.murla_ms / figure.bare_ms);
  };
  line("launch to the main window mapped", launch_ms, "ms");
  line("main window mapped to its first paint", first_paint_ms, "ms");
  line("launch to the first content painted", launch_to_paint_ms, "ms");
  line("processor time to the first content painted", cpu_to_paint_ms, "ms");
  const std::string settled =
      "memory with the main window open, " + std::to_string(settle_time().count()) + " s after its first paint,";
  line((settled + " PSS").c_str(), settled_pss_mib, "MiB");
  line((settled + " RSS").c_str(), settled_rss_mib, "MiB");
  return 0;
}
