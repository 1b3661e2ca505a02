// Sets the RandR monitors of the display for a desktop test, and holds them:
// the X server forgets the monitors a client set once that client is gone.
//
//   murla-randr-monitors NAME:WxH+X+Y[:primary] ...
//
// The first monitor takes the screen's first output, which replaces the
// monitor the server made for that output; toolkits (GDK among them) count
// only monitors that have an output, so a display of Xvfb, which has one,
// shows them that first monitor alone (and GDK 3 does not see a change of
// such monitors while it runs). Prints "set" once the server has the
// monitors, then holds them until standard input ends. Exits 2 on bad
// arguments, 1 when no display or RandR 1.5 answers.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Monitor {
  std::string name;
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool primary = false;
};

bool parse(const char* argument, Monitor& monitor) {
  const char* colon = std::strchr(argument, ':');
  if (colon == nullptr || colon == argument) return false;
  monitor.name.assign(argument, colon);
  int consumed = 0;
  if (std::sscanf(colon + 1, "%dx%d+%d+%d%n", &monitor.width, &monitor.height, &monitor.x, &monitor.y, &consumed) !=
          4 ||
      monitor.width <= 0 || monitor.height <= 0) {
    return false;
  }
  const char* rest = colon + 1 + consumed;
  monitor.primary = std::strcmp(rest, ":primary") == 0;
  return monitor.primary || *rest == '\0';
}

struct CloseDisplay {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct FreeResources {
  void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct FreeMonitor {
  void operator()(XRRMonitorInfo* monitor) const { XRRFreeMonitors(monitor); }
};

void set_monitors(Display* display, const std::vector<Monitor>& wanted) {
  const Window root = DefaultRootWindow(display);
  const std::unique_ptr<XRRScreenResources, FreeResources> resources(XRRGetScreenResources(display, root));
  // Millimetres for 96 dots an inch.
  const auto millimetres = [](int pixels) { return pixels * 254 / 960; };
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const bool with_output = i == 0 && resources && resources->noutput > 0;
    const std::unique_ptr<XRRMonitorInfo, FreeMonitor> monitor(XRRAllocateMonitor(display, with_output ? 1 : 0));
    monitor->name = XInternAtom(display, wanted[i].name.c_str(), False);
    monitor->primary = wanted[i].primary ? True : False;
    monitor->automatic = False;
    monitor->x = wanted[i].x;
    monitor->y = wanted[i].y;
    monitor->width = wanted[i].width;
    monitor->height = wanted[i].height;
    monitor->mwidth = millimetres(wanted[i].width);
    monitor->mheight = millimetres(wanted[i].height);
    if (with_output) monitor->outputs[0] = resources->outputs[0];
    XRRSetMonitor(display, root, monitor.get());
  }
  XSync(display, False);
  std::puts("set");
  std::fflush(stdout);
}

bool parse_all(const std::vector<std::string>& arguments, std::vector<Monitor>& monitors) {
  monitors.clear();
  for (const std::string& argument : arguments) {
    Monitor monitor;
    if (!parse(argument.c_str(), monitor)) {
      std::fprintf(stderr, "not a monitor: %s\n", argument.c_str());
      return false;
    }
    monitors.push_back(monitor);
  }
  return !monitors.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Monitor> wanted;
  if (!parse_all(std::vector<std::string>(argv + 1, argv + argc), wanted)) {
    std::fprintf(stderr, "usage: murla-randr-monitors NAME:WxH+X+Y[:primary] ...\n");
    return 2;
  }
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
  if (!display) return 1;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(display.get(), &event_base, &error_base) || !XRRQueryVersion(display.get(), &major, &minor) ||
      major * 100 + minor < 105) {
    return 1;
  }
  set_monitors(display.get(), wanted);
  std::cin.ignore(std::numeric_limits<std::streamsize>::max());
  return 0;
}
