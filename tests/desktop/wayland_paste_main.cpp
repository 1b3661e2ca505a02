// Presses and lets go of a paste chord through the Wayland compositor's
// virtual keyboard, as Murla's fallback paste into a native window does:
//
//   murla-wayland-paste control-v|control-shift-v|shift-insert
//
// Exits 0 once the compositor has read both halves, 1 with the error code.

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "platform/wayland/virtual_keyboard.h"

int main(int argc, char** argv) {
  using murla::platform::PasteChord;
  const std::string_view name = argc > 1 ? argv[1] : "";
  PasteChord chord = PasteChord::ControlV;
  if (name == "control-shift-v") {
    chord = PasteChord::ControlShiftV;
  } else if (name == "shift-insert") {
    chord = PasteChord::ShiftInsert;
  } else if (name != "control-v") {
    std::fprintf(stderr, "usage: murla-wayland-paste control-v|control-shift-v|shift-insert\n");
    return 2;
  }
  murla::platform::wayland::VirtualKeyboard keyboard;
  if (auto down = keyboard.press(chord); !down) {
    std::fprintf(stderr, "%s\n", down.error().text.c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(12));
  if (auto up = keyboard.release(); !up) {
    std::fprintf(stderr, "%s\n", up.error().text.c_str());
    return 1;
  }
  return 0;
}
