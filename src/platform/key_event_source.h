#pragma once
// The listen-only source of keyboard and pointer events that the key monitor
// watches. Events arrive in one vocabulary for every backend: the event type
// numbers, key codes and modifier flags of the trigger-key tables (key down
// 10, key up 11, modifier change 12, ...; F13 = 105, right Control = 62, ...;
// the Alternate flag is bit 19, the Control flag bit 18). A backend
// translates its own events into these; a key that the tables do not list
// gets a code of 65536 or more, which matches no trigger key.
//
// Backends: X11 (XInput2 raw events, platform/x11/key_source_x11.h) and a
// simulated source for tests (platform/simulated_key_source.h).

#include <chrono>
#include <cstdint>

#include "base/result.h"

namespace murla::platform {

namespace input_event_type {
inline constexpr std::uint32_t kLeftMouseDown = 1;
inline constexpr std::uint32_t kRightMouseDown = 3;
inline constexpr std::uint32_t kLeftMouseDragged = 6;
inline constexpr std::uint32_t kRightMouseDragged = 7;
inline constexpr std::uint32_t kKeyDown = 10;
inline constexpr std::uint32_t kKeyUp = 11;
inline constexpr std::uint32_t kFlagsChanged = 12;
inline constexpr std::uint32_t kScrollWheel = 22;
inline constexpr std::uint32_t kOtherMouseDown = 25;
inline constexpr std::uint32_t kOtherMouseDragged = 27;
}  // namespace input_event_type

namespace input_event_flag {
inline constexpr std::uint64_t kControl = std::uint64_t{1} << 18;
inline constexpr std::uint64_t kAlternate = std::uint64_t{1} << 19;
}  // namespace input_event_flag

// Key codes of the keys that can be trigger keys.
namespace input_key_code {
inline constexpr std::int64_t kOptionLeft = 58;
inline constexpr std::int64_t kOptionRight = 61;
inline constexpr std::int64_t kControlLeft = 59;
inline constexpr std::int64_t kControlRight = 62;
inline constexpr std::int64_t kF13 = 105;
inline constexpr std::int64_t kF14 = 107;
inline constexpr std::int64_t kF15 = 113;
inline constexpr std::int64_t kF16 = 106;
inline constexpr std::int64_t kF17 = 64;
inline constexpr std::int64_t kF18 = 79;
inline constexpr std::int64_t kF19 = 80;
// Codes from here on are keys no table lists.
inline constexpr std::int64_t kUnlisted = 65536;
}  // namespace input_key_code

struct InputEvent {
  std::uint32_t type = 0;
  std::int64_t code = 0;      // key events only
  std::uint64_t flags = 0;    // modifier state after the event
  std::uint64_t time_ms = 0;  // when it happened, on the process's monotonic clock (monotonic_ms)
};

enum class TapWait {
  Event,     // an event was read
  Disabled,  // the tap stopped working (connection lost): install a new one
  Stopped,   // stop() was called
};

// One per key-monitor thread. install/next/remove/pause run on that thread;
// stop() may be called from any thread and is final.
class KeyEventSource {
 public:
  virtual ~KeyEventSource() = default;
  // Installs a tap (removing any earlier one). Error: why it could not be created.
  virtual Status install() = 0;
  // Waits for the installed tap's next event.
  virtual TapWait next(InputEvent& event) = 0;
  virtual void remove() = 0;
  // Waits for `duration` unless stop() comes first; true when stopped.
  virtual bool pause(std::chrono::milliseconds duration) = 0;
  virtual void stop() = 0;
};

}  // namespace murla::platform
