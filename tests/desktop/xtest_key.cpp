// Real input for desktop tests through the XTest extension, by X keycode
// (never by key name: under Xvfb the physical F13 is keycode 191, which has no
// F13 name) or by pointer button:
//
//   xtest_key 191 tap           press, 40 ms, release
//   xtest_key 64 press          xtest_key 64 release
//   xtest_key button 1 click    (also press / release)
//   xtest_key 191 tap --time    also prints the wall-clock time of the last
//                               event (ms since the epoch) once the X server
//                               has it
//
// Exits 0 when the events were sent, 2 on bad arguments, 1 when no display
// or no XTest answers.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

int usage() {
  std::fprintf(stderr, "usage: xtest_key KEYCODE tap|press|release | xtest_key button N click|press|release\n");
  return 2;
}

bool parse_number(const char* text, unsigned int& out) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || value == 0 || value > 255) return false;
  out = static_cast<unsigned int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool timed = argc > 1 && std::string(argv[argc - 1]) == "--time";
  if (timed) --argc;
  const bool button = argc == 4 && std::string(argv[1]) == "button";
  if (argc != (button ? 4 : 3)) return usage();
  unsigned int number = 0;
  if (!parse_number(argv[button ? 2 : 1], number)) return usage();
  const std::string action = argv[button ? 3 : 2];
  const bool tap = action == (button ? "click" : "tap");
  if (!tap && action != "press" && action != "release") return usage();

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "xtest_key: no X display\n");
    return 1;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "xtest_key: the X server has no XTest extension\n");
    XCloseDisplay(display);
    return 1;
  }
  auto send = [&](bool down) {
    if (button) {
      XTestFakeButtonEvent(display, number, down ? True : False, CurrentTime);
    } else {
      XTestFakeKeyEvent(display, number, down ? True : False, CurrentTime);
    }
    XSync(display, False);
  };
  if (tap || action == "press") send(true);
  if (tap) std::this_thread::sleep_for(std::chrono::milliseconds(40));
  if (tap || action == "release") send(false);
  if (timed) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
  }
  XCloseDisplay(display);
  return 0;
}
