// Launch to the main window mapped: Murla against a bare WebKitGTK window
// opening a local page (murla-bare-webview), both started the same way in the
// same run. Each iteration starts the program, waits on the X server for its
// first large top-level window to be mapped, reads the process's resident
// memory at that moment and stops it. Needs DISPLAY (scripts/bench starts a
// virtual display with a window manager and a session bus).
//
// The floor of the ratio is 1.0: Murla can not map its window with less work
// than a program that does nothing else.

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/benchmark_ratios.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Windows at least this large on both sides count as "the main window"; the
// tray's icon window and tool tips are smaller.
constexpr int kMainWindowMinimum = 300;
constexpr auto kMapTimeout = std::chrono::seconds(60);

struct XDisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

Display* display() {
  static std::unique_ptr<Display, XDisplayCloser> shared(XOpenDisplay(nullptr));
  return shared.get();
}

struct Launch {
  double seconds = 0;
  double resident_mib = 0;
};

double resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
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

// Starts `argv` with `env`, returns once its main window is mapped (or an
// error text), and stops the process.
std::optional<std::string> launch_until_mapped(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env, Launch& out) {
  Display* x = display();
  drain(x);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> environment;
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
      out.resident_mib = resident_mib(pid);
      failure.reset();
      break;
    }
  }
  if (pid > 0) {
    ::kill(pid, SIGTERM);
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

void run_launches(benchmark::State& state, const std::vector<std::string>& argv, const std::string& home) {
  if (!display()) return state.SkipWithError("no X display (DISPLAY is not set or cannot be opened)");
  XSelectInput(display(), DefaultRootWindow(display()), SubstructureNotifyMask);
  const auto env = inherited_environment(home);
  // One untimed launch first: it fills the page cache (and, for Murla,
  // creates the store), which every later launch finds done.
  if (Launch warm_up; auto failure = launch_until_mapped(argv, env, warm_up)) {
    return state.SkipWithError(failure->c_str());
  }
  double memory = 0;
  for (auto _ : state) {
    Launch launch;
    if (auto failure = launch_until_mapped(argv, env, launch)) return state.SkipWithError(failure->c_str());
    state.SetIterationTime(launch.seconds);
    memory += launch.resident_mib;
  }
  state.counters["rss_mib"] = memory / static_cast<double>(state.iterations());
}

const murla::testing::TempDir& scratch() {
  static const murla::testing::TempDir folder;
  return folder;
}

void BM_LaunchBareWebView(benchmark::State& state) {
  const auto page = scratch() / "page.html";
  std::ofstream(page) << "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
                         "<body><div id=\"root\"><h1>bare web view</h1></div></body></html>\n";
  std::filesystem::create_directories(scratch() / "bare-home");
  run_launches(state, {MURLA_BARE_WEBVIEW, page.string()}, (scratch() / "bare-home").string());
}

void BM_LaunchMurla(benchmark::State& state) {
  // One home for every launch: after the warm-up, Murla opens a migrated
  // store, as it does on every start but the very first.
  std::filesystem::create_directories(scratch() / "murla-home");
  run_launches(state, {MURLA_EXECUTABLE}, (scratch() / "murla-home").string());
}

// One after the other in the same run, so that both see the same machine.
BENCHMARK(BM_LaunchBareWebView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_LaunchMurla)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  return murla::testing::run_benchmarks_and_print_ratios(argc, argv, "ratio against a bare WebKitGTK window",
                                                         {{"BM_LaunchMurla", "BM_LaunchBareWebView"}});
}
