// Prints what the context detector and the permission checks see on the real
// desktop, one JSON line per request, for the desktop tests.
//
//   murla-context-probe capture [N]    the frontmost application's context,
//                                      N times a quarter of a second apart
//                                      by one detector (default once)
//   murla-context-probe permissions    {"postEvent", "listenEvent", "axTrusted"}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/json.h"
#include "context/context_detector.h"
#include "permissions/permissions.h"

// NOLINTNEXTLINE(bugprone-exception-escape): an exception is a fault; std::terminate fails the test
int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  murla::Json out;
  if (what == "capture") {
    const int times = argc > 2 ? std::atoi(argv[2]) : 1;
    murla::context::ContextDetector detector;
    for (int i = 1; i < times; ++i) {
      std::puts(murla::compact_json(murla::context::to_json(detector.capture("probe"))).c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    out = murla::context::to_json(detector.capture("probe"));
  } else if (what == "permissions") {
    out = murla::permissions::preflight_json(murla::permissions::system_preflight());
  } else {
    std::fprintf(stderr, "usage: murla-context-probe capture|permissions\n");
    return 2;
  }
  std::puts(murla::compact_json(out).c_str());
  return 0;
}
