/*
 * Follows key input from raw X events to delivered voice-trigger taps. The mapping tests run on
 * one thread: a KeyTranslator turns X input into events, map_event turns those into edges for the
 * configured key, and the VoiceTriggerManager turns edges into emissions read from a channel. The
 * monitor tests run a real KeyMonitor over a simulated source, with a delivery loop that records
 * what arrives as a string. Source, manager and record are shared with the monitor's threads, so
 * those tests wait for a delivery, a drained source or an ended thread before they check results.
 */
#include "keyboard/key_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "keyboard/trigger_delivery.h"
#include "platform/simulated_key_source.h"
#include "platform/x11/key_translate.h"

namespace murla::keyboard::macos {
namespace {

using namespace std::chrono_literals;
using platform::InputEvent;
using platform::x11::KeyTranslator;
using platform::x11::RawInput;
using policy::VoiceTriggerKey;
namespace type = platform::input_event_type;

// X input as the X11 source reads it: raw key presses and releases by X
// keycode, buttons, motion.
struct XStep {
  RawInput kind;
  std::uint32_t detail;
  // Milliseconds; emissions() stamps it on the translated event.
  std::uint64_t t;
};
constexpr auto Down = RawInput::KeyDown;
constexpr auto Up = RawInput::KeyUp;
constexpr auto Button = RawInput::ButtonDown;
constexpr auto Unbutton = RawInput::ButtonUp;
constexpr auto Move = RawInput::Motion;

// X keycodes of the evdev keymap.
constexpr std::uint32_t kAltL = 64, kAltR = 108, kControlL = 37, kControlR = 105, kShiftL = 50, kShiftR = 62;
// These are X keycodes. The events pushed straight into the monitor further down use another
// numbering, in which F13 is 105, the X keycode of right Control.
constexpr std::uint32_t kF13 = 191, kF14 = 192, kF17 = 195, kKeyA = 38;

// Feeds the steps through the translator, map_event and the manager, the
// path of the monitor's callback; the emissions as "T" (toggle) and the
// test-tap counts.
std::string emissions(VoiceTriggerManager& manager, const std::vector<XStep>& steps) {
  // The translator remembers held keys and buttons, so each call starts with a new one and nothing
  // stays pressed from an earlier case.
  KeyTranslator translator;
  EmissionChannel channel;
  for (const XStep& step : steps) {
    if (auto event = translator.translate(step.kind, step.detail)) {
      // translate gets no time, so the step's own is filled in before the manager sees the event.
      event->time_ms = step.t;
      handle_event(manager, *event, channel);
    }
  }
  // Closing comes first because the loop below runs until receive returns nothing. Emissions
  // queued before the close are still handed out.
  channel.close();
  std::string out;
  while (const auto emission = channel.receive()) {
    if (std::holds_alternative<Toggle>(*emission)) {
      out += "T";
    } else {
      out += std::to_string(std::get<TestTap>(*emission).count);
    }
  }
  return out;
}

// A press held for 100 ms, by default from 1000 to 1100.
std::vector<XStep> tap(std::uint32_t keycode, std::uint64_t at = 1000) {
  return {{Down, keycode, at}, {Up, keycode, at + 100}};
}

// Each case plays a key sequence against one configured key. An empty expectation means that no
// tap came out, either because the key is not the trigger or because other input during the hold
// spoiled it.
TEST(KeyMonitorMappingTest, XInputBecomesTapsOfTheConfiguredKeyOnly) {
  struct Case {
    const char* name;
    VoiceTriggerKey key;
    std::vector<XStep> steps;
    const char* expected;
  };
  // Option is judged by its modifier flag, not by its side. With both keys held, the flag is set
  // at 1000, stays set when the left one goes up at 1040 and clears only at 1100, which makes one
  // tap. Right Control differs: left Control neither triggers it nor may be pressed during the
  // hold.
  const Case cases[] = {
      {"F13 is X keycode 191", VoiceTriggerKey::F13, tap(kF13), "T"},
      {"key repeat of F13 is one press",
       VoiceTriggerKey::F13,
       {{Down, kF13, 1000}, {Down, kF13, 1030}, {Down, kF13, 1060}, {Up, kF13, 1100}},
       "T"},
      {"X 105 is right Control, not F13", VoiceTriggerKey::F13, tap(kControlR), ""},
      {"F14 while F13 is held",
       VoiceTriggerKey::F13,
       {{Down, kF13, 1000}, {Down, kF14, 1020}, {Up, kF14, 1040}, {Up, kF13, 1100}},
       ""},
      {"Shift while F13 is held",
       VoiceTriggerKey::F13,
       {{Down, kF13, 1000}, {Down, kShiftL, 1020}, {Up, kShiftL, 1040}, {Up, kF13, 1100}},
       ""},
      {"F17 is X 195", VoiceTriggerKey::F17, tap(kF17), "T"},
      {"X 64 is left Alt, not F17", VoiceTriggerKey::F17, tap(kAltL), ""},
      {"left Option toggles when right Option is configured", VoiceTriggerKey::OptionRight, tap(kAltL), "T"},
      {"right Option", VoiceTriggerKey::OptionRight, tap(kAltR), "T"},
      {"both Option keys held together are one tap",
       VoiceTriggerKey::OptionLeft,
       {{Down, kAltL, 1000}, {Down, kAltR, 1020}, {Up, kAltL, 1040}, {Up, kAltR, 1100}},
       "T"},
      {"a key typed while Option is held",
       VoiceTriggerKey::OptionLeft,
       {{Down, kAltL, 1000}, {Down, kKeyA, 1020}, {Up, kAltL, 1100}},
       ""},
      {"F13 pressed while Option is held",
       VoiceTriggerKey::OptionLeft,
       {{Down, kAltL, 1000}, {Down, kF13, 1020}, {Up, kAltL, 1100}},
       ""},
      {"a click while Option is held",
       VoiceTriggerKey::OptionLeft,
       {{Down, kAltL, 1000}, {Button, 1, 1020}, {Unbutton, 1, 1040}, {Up, kAltL, 1100}},
       ""},
      {"a scroll step while Option is held",
       VoiceTriggerKey::OptionLeft,
       {{Down, kAltL, 1000}, {Button, 4, 1020}, {Unbutton, 4, 1021}, {Up, kAltL, 1100}},
       ""},
      {"plain pointer moves are not watched",
       VoiceTriggerKey::OptionLeft,
       {{Down, kAltL, 1000}, {Move, 0, 1020}, {Move, 0, 1040}, {Up, kAltL, 1100}},
       "T"},
      {"a drag with a button held from before",
       VoiceTriggerKey::OptionLeft,
       {{Button, 1, 900}, {Down, kAltL, 1000}, {Move, 0, 1020}, {Up, kAltL, 1100}},
       ""},
      {"moves after the button went up",
       VoiceTriggerKey::OptionLeft,
       {{Button, 3, 800}, {Unbutton, 3, 900}, {Down, kAltL, 1000}, {Move, 0, 1020}, {Up, kAltL, 1100}},
       "T"},
      {"right Control is X 105", VoiceTriggerKey::ControlRight, tap(kControlR), "T"},
      {"left Control is no tap of right Control", VoiceTriggerKey::ControlRight, tap(kControlL), ""},
      {"left Control while right Control is held",
       VoiceTriggerKey::ControlRight,
       {{Down, kControlR, 1000}, {Down, kControlL, 1020}, {Up, kControlL, 1040}, {Up, kControlR, 1100}},
       ""},
      {"X 62 is right Shift, not right Control", VoiceTriggerKey::ControlRight, tap(kShiftR), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The key is given as already committed, so a tap yields a toggle and not a test count.
    VoiceTriggerManager manager(c.key);
    EXPECT_EQ(emissions(manager, c.steps), c.expected);
  }
}

// Calls map_event directly, without translator or manager. Nothing means that the event is
// ignored; OtherInput means that it counts as foreign input, which spoils a tap in progress.
TEST(KeyMonitorMappingTest, EventsOutsideTheWatchedSetMapToNothingOrOtherInput) {
  const auto none = std::optional<TriggerEdge>{};
  struct Case {
    const char* name;
    std::optional<VoiceTriggerKey> key;
    InputEvent event;
    std::optional<TriggerEdge> expected;
  };
  // The event fields are type, key code, flags and time. Type 28 yields nothing even with F13's
  // code 105, so the type is checked before the code. For Option only bit 19 decides: code 61 is a
  // press with it and a release with just bit 18, although the left key is the configured one.
  const Case cases[] = {
      {"no configured key", std::nullopt, {type::kKeyDown, 105, 0, 0}, none},
      {"a type above 27", VoiceTriggerKey::F13, {28, 105, 0, 0}, none},
      {"a mouse-up type", VoiceTriggerKey::F13, {2, 0, 0, 0}, none},
      {"plain mouse moves", VoiceTriggerKey::F13, {5, 0, 0, 0}, none},
      {"other mouse down", VoiceTriggerKey::F13, {type::kOtherMouseDown, 0, 0, 0}, TriggerEdge::OtherInput},
      {"scroll", VoiceTriggerKey::OptionRight, {type::kScrollWheel, 0, 0, 0}, TriggerEdge::OtherInput},
      {"a key code of 65536", VoiceTriggerKey::F13, {type::kKeyDown, 65536, 0, 0}, TriggerEdge::OtherInput},
      {"F13 key up", VoiceTriggerKey::F13, {type::kKeyUp, 105, 0, 0}, TriggerEdge::Release},
      {"a modifier change for a function key",
       VoiceTriggerKey::F13,
       {type::kFlagsChanged, 58, 1 << 19, 0},
       TriggerEdge::OtherInput},
      {"Option with the Alternate flag",
       VoiceTriggerKey::OptionLeft,
       {type::kFlagsChanged, 61, 1 << 19, 0},
       TriggerEdge::Press},
      {"Option with the Control flag only",
       VoiceTriggerKey::OptionLeft,
       {type::kFlagsChanged, 61, 1 << 18, 0},
       TriggerEdge::Release},
      {"right Control with its flag",
       VoiceTriggerKey::ControlRight,
       {type::kFlagsChanged, 62, 1 << 18, 0},
       TriggerEdge::Press},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(map_event(c.key, c.event.type, c.event), c.expected);
  }
}

TEST(KeyMonitorMappingTest, KeysHeldWhenTheTapStartsKeepTheirFlags) {
  // Right Alt was down before the monitor started: releasing left Alt still
  // leaves the Alternate flag set, so left Alt alone makes no tap.
  KeyTranslator translator;
  // One bit for each of 256 keycodes, eight to a byte. Right Alt is 108, so byte 13 and bit 4, the
  // value 0x10.
  std::array<std::uint8_t, 32> keymap{};
  keymap[kAltR / 8] = static_cast<std::uint8_t>(1 << (kAltR % 8));
  translator.seed(keymap, 0);
  // No press of left Alt came before this. The release still produces an event, whose flags come
  // from the keys that remain held.
  const auto release = translator.translate(Up, kAltL);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->type, type::kFlagsChanged);
  EXPECT_EQ(release->flags, platform::input_event_flag::kAlternate);
  // Button 1 held from before: motion is a drag.
  translator.seed({}, 1);
  const auto drag = translator.translate(Move, 0);
  ASSERT_TRUE(drag);
  EXPECT_EQ(drag->type, type::kLeftMouseDragged);
}

// The clock keeps the smallest difference seen between local and server time, since a late read
// can only make it larger. Answers never go backwards, because a release placed before its press
// would break the measured hold.
TEST(KeyMonitorMappingTest, EventTimesAreTheServersOnTheMonotonicClock) {
  struct Read {
    std::uint32_t server_ms;
    std::int64_t now_ms;
    std::uint64_t answer;
  };
  const struct {
    const char* name;
    std::vector<Read> reads;
  } cases[] = {
      // A tap held 40 ms whose release the monitor read a second late.
      {"a late read", {{1000, 5000, 5000}, {1040, 6000, 5040}}},
      // The press read late, the release at once: the offset is the lesser
      // one from then on, and the release is not put before the press.
      {"a late first read", {{1000, 6000, 6000}, {1040, 5050, 6000}, {2040, 6050, 6050}}},
      // The server's clock wraps between press and release.
      {"a wrap", {{0xFFFFFFF0u, 100000, 100000}, {0x10u, 100032, 100032}, {0x30u, 100064, 100064}}},
      // An event stamped a little before the one read before it.
      {"a small step back", {{1000, 5000, 5000}, {990, 5001, 5000}, {1010, 5011, 5010}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One clock serves all reads of a case, in order, as each answer depends on the offset and the
    // answer before it.
    platform::x11::ServerClock clock;
    // For the late read, the offset is 5000 - 1000 = 4000. The second read would give 4960, so
    // 4000 stays and the answer is 1040 + 4000 = 5040. In the late first read the offset drops
    // from 5000 to 4010; 1040 then gives 5050, which is raised to the earlier 6000, and 2040 gives
    // 6050.
    for (const Read& read : c.reads) EXPECT_EQ(clock.to_monotonic(read.server_ms, read.now_ms), read.answer);
  }
}

// A source the test keeps while monitor threads come and go.
class SharedSource final : public platform::KeyEventSource {
 public:
  // The monitor's factory hands over a unique_ptr, so the monitor owns this wrapper. The
  // simulation behind it is shared with the test, which keeps its queue and install count when a
  // wrapper goes away.
  explicit SharedSource(std::shared_ptr<platform::SimulatedKeySource> sim) : sim_(std::move(sim)) {}
  Status install() override { return sim_->install(); }
  platform::TapWait next(InputEvent& event) override { return sim_->next(event); }
  void remove() override { sim_->remove(); }
  bool pause(std::chrono::milliseconds duration) override { return sim_->pause(duration); }
  void stop() override { sim_->stop(); }

 private:
  std::shared_ptr<platform::SimulatedKeySource> sim_;
};

// What reached the delivery thread.
class Delivered {
 public:
  // The returned loop captures this object, so it has to outlive the monitor that runs the loop.
  DeliveryLoop loop() {
    return [this](EmissionChannel& channel) {
      // The first callback receives the count of a test tap, the second stands for a toggle.
      run_delivery(channel, {[this](std::uint8_t n) { add(std::to_string(n)); }, [this] { add("T"); }});
    };
  }
  // Waits until `count` emissions arrived (or 5 s went by) and answers them.
  std::string wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Counts characters, which equals emissions only while each adds one: "T" or a single digit.
    // On a timeout the string so far is returned, so the caller's comparison fails and shows it
    // instead of hanging.
    changed_.wait_for(lock, 5s, [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  void add(const std::string& what) {
    // Runs on the delivery thread while the test may be waiting on the same string.
    std::lock_guard lock(mutex_);
    seen_ += what;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string seen_;
};

struct MonitorHarness {
  explicit MonitorHarness(std::optional<VoiceTriggerKey> committed = std::nullopt)
      : manager(std::make_shared<VoiceTriggerManager>(committed)),
        monitor(
            manager, [this] { return std::make_unique<SharedSource>(sim); }, delivered.loop()) {}

  // Pushes finished events into the simulation, past the X translator, so code is in the numbering
  // where F13 is 105.
  void tap(std::int64_t code, std::uint64_t at) {
    sim->push(type::kKeyDown, code, 0, at);
    sim->push(type::kKeyUp, code, 0, at + 100);
  }

  // Waits until the monitor thread has ended by itself.
  bool wait_until_ended() {
    // Polls every 10 ms up to 500 times, about 5 seconds, then reports whether the thread did end.
    for (int i = 0; i < 500 && manager->monitor_started; ++i) std::this_thread::sleep_for(10ms);
    return !manager->monitor_started;
  }

  // Member order matters. The monitor is declared last, so it is built after the source, record
  // and manager that its callbacks use, and destroyed before them.
  std::shared_ptr<platform::SimulatedKeySource> sim = std::make_shared<platform::SimulatedKeySource>();
  Delivered delivered;
  std::shared_ptr<VoiceTriggerManager> manager;
  KeyMonitor monitor;
};

// The manager is switched from testing to committed to cleared while a single monitor keeps
// running, which shows that the key is looked up for each event and not fixed at the start.
TEST(KeyMonitorTest, TapsReachTheDeliveryThreadAndTheConfiguredKeyIsReadPerEvent) {
  MonitorHarness h;
  h.manager->begin_test(VoiceTriggerKey::F13);
  h.monitor.ensure();
  h.monitor.ensure();  // already running: returns at once, no second tap
  // Checked without waiting: once ensure returns, the outcome of the install is already known.
  ASSERT_TRUE(h.manager->monitor_running);
  EXPECT_EQ(h.sim->installs(), 1);

  h.tap(105, 1000);
  h.tap(105, 1600);
  h.tap(105, 2200);
  // The three test taps start 600 ms apart and report 1, 2 and 2; the third does not count on to
  // 3.
  EXPECT_EQ(h.delivered.wait_for(3), "122");

  // Committing takes effect with the next event, without touching the tap.
  h.manager->commit_test(VoiceTriggerKey::F13);
  h.tap(105, 3000);
  EXPECT_EQ(h.delivered.wait_for(4), "122T");
  h.manager->clear();
  h.tap(105, 4000);
  // Nothing should be delivered for this tap, so there is no emission to wait for. Draining the
  // source makes sure the events were taken before the record is compared.
  h.sim->wait_until_drained();
  EXPECT_EQ(h.delivered.wait_for(4), "122T");
  EXPECT_TRUE(h.manager->monitor_running) << "clearing the key does not stop the monitor";
}

TEST(KeyMonitorTest, EnsureFromSeveralThreadsAtOnceStartsOneMonitor) {
  MonitorHarness h(VoiceTriggerKey::F13);
  std::vector<std::thread> callers;
  callers.reserve(4);
  // The four calls may overlap, so checking for a running monitor and starting one has to be a
  // single step. Two monitors would show as a second install.
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { h.monitor.ensure(); });
  for (auto& caller : callers) caller.join();
  h.sim->wait_until_drained();
  EXPECT_EQ(h.sim->installs(), 1);
  h.tap(105, 1000);
  EXPECT_EQ(h.delivered.wait_for(1), "T");
}

TEST(KeyMonitorTest, ALostTapIsInstalledAgainAndTapsWorkWithoutAnyCommand) {
  MonitorHarness h(VoiceTriggerKey::F13);
  h.monitor.ensure();
  h.tap(105, 1000);
  // The tap is lost between two key taps. A second install without another ensure shows that the
  // monitor restores it by itself, and "TT" that input on both sides of the loss arrives.
  h.sim->disable_tap();
  h.tap(105, 2000);
  h.sim->wait_until_drained();
  EXPECT_EQ(h.sim->installs(), 2);
  EXPECT_TRUE(h.manager->monitor_running);
  EXPECT_EQ(h.delivered.wait_for(2), "TT");
}

TEST(KeyMonitorTest, ATapThatCannotBeCreatedEndsTheThreadAndTheNextEnsureTriesAgain) {
  std::vector<std::string> warnings;
  std::mutex warnings_mutex;
  // Log lines can come from the monitor's thread, hence the mutex. The list and the mutex are
  // declared before the harness and so outlive its threads.
  log::set_sink_for_tests([&](std::string_view line) {
    std::lock_guard lock(warnings_mutex);
    warnings.emplace_back(line);
  });
  MonitorHarness h(VoiceTriggerKey::F13);
  // Only the first install fails, so the second ensure below can succeed.
  h.sim->fail_installs(1, "no X display answers");
  h.monitor.ensure();
  EXPECT_FALSE(h.manager->monitor_running);
  // The failed thread clears monitor_started when it ends. Waiting for that keeps the next ensure
  // from meeting a run that is still finishing.
  ASSERT_TRUE(h.wait_until_ended());
  {
    std::lock_guard lock(warnings_mutex);
    ASSERT_FALSE(warnings.empty());
    // Searches for the message within the line, so anything the logger puts around it does not
    // matter.
    EXPECT_NE(warnings.back().find("macOS voice trigger monitor is unavailable: no X display answers"),
              std::string::npos)
        << warnings.back();
  }
  // The sink refers to locals of this test and is removed before they go out of scope.
  log::set_sink_for_tests(nullptr);

  h.monitor.ensure();
  EXPECT_TRUE(h.manager->monitor_running);
  h.tap(105, 1000);
  EXPECT_EQ(h.delivered.wait_for(1), "T");
}

TEST(KeyMonitorTest, ShutdownJoinsTheThreadsAndIsFinal) {
  MonitorHarness h(VoiceTriggerKey::F13);
  h.monitor.ensure();
  ASSERT_TRUE(h.manager->monitor_running);
  h.monitor.shutdown();
  // Both flags are read without waiting, because shutdown returns only after the threads have been
  // joined.
  EXPECT_FALSE(h.manager->monitor_running);
  EXPECT_FALSE(h.manager->monitor_started);
  // Unlike after a failed install, ensure now starts nothing: a shut-down monitor stays down.
  h.monitor.ensure();
  EXPECT_FALSE(h.manager->monitor_started);
}

}  // namespace
}  // namespace murla::keyboard::macos
