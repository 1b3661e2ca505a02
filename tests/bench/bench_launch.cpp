// Launch to the main window mapped: Murla against a bare WebKitGTK window
// opening a local page (murla-bare-webview), both started the same way in the
// same run. Each iteration starts the program, waits on the X server for its
// first large top-level window to be mapped, reads the process's resident
// memory at that moment and stops it. Needs DISPLAY (scripts/bench starts a
// virtual display with a window manager and a session bus).
//
// The floor of the ratio is about 1.0: Murla maps the same kind of window
// with a web view in it, after more work of its own.

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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

const murla::testing::TempDir& scratch() {
  static const murla::testing::TempDir folder;
  return folder;
}

struct Program {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::vector<double> seconds;
  double resident_mib = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double launch_ratio = 0;

// Each iteration launches both programs, in turns that swap every time, so
// that both see the same machine load; the iteration's time is Murla's. The
// counters give the medians and the resident memory at the moment of mapping.
void BM_LaunchSideBySide(benchmark::State& state) {
  if (!display()) return state.SkipWithError("no X display (DISPLAY is not set or cannot be opened)");
  XSelectInput(display(), DefaultRootWindow(display()), SubstructureNotifyMask);
  const auto page = scratch() / "page.html";
  std::ofstream(page) << "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
                         "<body><div id=\"root\"><h1>bare web view</h1></div></body></html>\n";
  for (const char* home : {"bare-home", "murla-home"}) std::filesystem::create_directories(scratch() / home);
  // One home for every launch: after the warm-up, Murla opens a migrated
  // store, as it does on every start but the very first.
  Program bare{{MURLA_BARE_WEBVIEW, page.string()}, inherited_environment((scratch() / "bare-home").string()), {}, 0};
  Program murla{{MURLA_EXECUTABLE}, inherited_environment((scratch() / "murla-home").string()), {}, 0};
  // One untimed launch of each first: it fills the page cache (and, for
  // Murla, creates the store), which every later launch finds done.
  for (Program* program : {&bare, &murla}) {
    if (Launch warm_up; auto failure = launch_until_mapped(program->argv, program->env, warm_up)) {
      return state.SkipWithError(failure->c_str());
    }
  }
  bool bare_first = true;
  for (auto _ : state) {
    Program* order[] = {bare_first ? &bare : &murla, bare_first ? &murla : &bare};
    for (Program* program : order) {
      Launch launch;
      if (auto failure = launch_until_mapped(program->argv, program->env, launch)) {
        return state.SkipWithError(failure->c_str());
      }
      program->seconds.push_back(launch.seconds);
      program->resident_mib += launch.resident_mib;
    }
    state.SetIterationTime(murla.seconds.back());
    bare_first = !bare_first;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = median(bare.seconds) * 1000;
  state.counters["murla_ms"] = median(murla.seconds) * 1000;
  state.counters["bare_rss_mib"] = bare.resident_mib / runs;
  state.counters["murla_rss_mib"] = murla.resident_mib / runs;
  launch_ratio = median(murla.seconds) / median(bare.seconds);
}
BENCHMARK(BM_LaunchSideBySide)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (launch_ratio > 0) std::printf("ratio against a bare WebKitGTK window (medians): BM_LaunchMurla %.2fx\n", launch_ratio);
  return 0;
}
