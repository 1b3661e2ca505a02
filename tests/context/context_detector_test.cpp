// Capturing the frontmost application on a simulated desktop: how focused
// elements are classified, the target rule while Murla is frontmost, and the
// observer that keeps the cache.

#include "context/context_detector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "context/capture.h"
#include "platform/sim/sim_desktop.h"

namespace murla::context {
namespace {

using platform::FocusedElementFacts;
using platform::FrontmostApplication;

const FrontmostApplication kEditor{4242, "org.gnome.TextEditor", "Text Editor", "/usr/bin/gnome-text-editor"};
const FrontmostApplication kMurla{777, "com.murla.desktop", "com.murla.desktop", "/usr/bin/murla"};
const FrontmostApplication kNoId{5151, "", "xterm", "/usr/bin/xterm"};

constexpr FocusedElementFacts kTextView{.editable_text = true, .text = true, .editable = true};

TEST(ClassifyTest, RoleAndFlagsFollowWhatTheElementTakes) {
  struct Case {
    const char* what;
    FocusedElementFacts facts;
    const char* role;
    bool caret;
    bool focusable;
    bool read_only;
  };
  const Case cases[] = {
      {"text view", kTextView, "AXTextArea", true, true, false},
      {"editable without text interfaces", {.editable = true}, "AXTextField", false, true, false},
      {"editable text without a caret", {.editable_text = true, .editable = true}, "AXTextField", false, true, false},
      {"text view whose editing is off", {.editable_text = true, .text = true}, "AXTextArea", false, false, true},
      {"read-only text view",
       {.editable_text = true, .text = true, .editable = true, .read_only = true},
       "AXTextArea",
       false,
       false,
       true},
      {"editable-text interface without text", {.editable_text = true}, "unknown", false, false, true},
      {"label", {.text = true}, "unknown", false, false, true},
      {"nothing", {}, "unknown", false, false, true},
      {"password entry",
       {.editable_text = true, .text = true, .editable = true, .password = true},
       "AXSecureTextField",
       true,
       true,
       false},
      {"insensitive password entry", {.text = true, .password = true}, "AXSecureTextField", false, false, true},
  };
  for (const Case& c : cases) {
    AppContext context;
    classify_focused_element(c.facts, context);
    EXPECT_EQ(context.focused_element_role, c.role) << c.what;
    EXPECT_EQ(context.has_caret, c.caret) << c.what;
    EXPECT_EQ(context.is_keyboard_focusable, c.focusable) << c.what;
    EXPECT_EQ(context.is_read_only, c.read_only) << c.what;
    EXPECT_TRUE(context.is_enabled) << c.what;
  }
}

TEST(CaptureTest, FillsTheApplicationAndKeepsDefaultsForWhatIsUnknown) {
  platform::sim::SimDesktop desktop;
  const std::int64_t before = now_ms();

  AppContext nothing = capture_context(desktop, "query");
  EXPECT_EQ(nothing.reason, "query");
  EXPECT_GE(nothing.timestamp, before);
  EXPECT_EQ(to_json(nothing), to_json([&] {
              AppContext d;
              d.reason = "query";
              d.timestamp = nothing.timestamp;
              return d;
            }()));

  desktop.set_frontmost(kEditor);
  AppContext no_element = capture_context(desktop, "observer");
  EXPECT_EQ(no_element.process_id, 4242u);
  EXPECT_EQ(no_element.application_id, "org.gnome.TextEditor");
  EXPECT_EQ(no_element.application_name, "Text Editor");
  EXPECT_EQ(no_element.window_title, "Text Editor");
  EXPECT_EQ(no_element.application_path, "/usr/bin/gnome-text-editor");
  EXPECT_EQ(no_element.focused_element_role, "unknown");
  EXPECT_EQ(no_element.is_read_only, std::nullopt);

  desktop.set_focused_element(4242, kTextView);
  EXPECT_EQ(capture_context(desktop, "observer").focused_element_role, "AXTextArea");
}

TEST(CaptureTest, NeverExaminesMurlasOwnOrAProcesslessElement) {
  platform::sim::SimDesktop desktop;
  desktop.set_focused_element(777, kTextView);
  desktop.set_focused_element(0, kTextView);
  for (const FrontmostApplication& app : {kMurla, FrontmostApplication{0, "org.example.Remote", "Remote", ""}}) {
    desktop.set_frontmost(app);
    const AppContext own = capture_context(desktop, "probe");
    EXPECT_EQ(own.focused_element_role, "unknown") << app.application_id;
    EXPECT_EQ(own.is_read_only, std::nullopt) << app.application_id;
  }
  EXPECT_EQ(desktop.focused_element_queries(), 0);
}

struct DetectorTest : ::testing::Test {
  std::shared_ptr<platform::sim::SimDesktop> desktop = std::make_shared<platform::sim::SimDesktop>();
  ContextDetector detector{desktop};
};

TEST_F(DetectorTest, MurlaFrontmostAfterAnEditorTargetsTheEditorSanitised) {
  desktop->set_frontmost(kEditor);
  desktop->set_focused_element(4242, kTextView);
  const AppContext fresh = detector.capture_preserving_external_target("query");
  EXPECT_EQ(fresh.application_path, "/usr/bin/gnome-text-editor");  // the caller gets it whole
  EXPECT_EQ(fresh.window_title, "Text Editor");

  desktop->set_frontmost(kMurla);
  const AppContext target = detector.capture_preserving_external_target("voice_trigger");
  EXPECT_EQ(target.application_id, "org.gnome.TextEditor");
  EXPECT_EQ(target.process_id, 4242u);
  EXPECT_EQ(target.focused_element_role, "AXTextArea");
  EXPECT_EQ(target.application_path, "");
  EXPECT_EQ(target.window_title, "");
  EXPECT_EQ(target.reason, "voice_trigger");
  EXPECT_GE(target.timestamp, fresh.timestamp);
  // The cache itself keeps its own reason.
  EXPECT_EQ(detector.get_cached()->reason, "query");
}

TEST_F(DetectorTest, MurlaFrontmostWithNothingSeenGivesMurlasOwnContext) {
  desktop->set_frontmost(kMurla);
  const AppContext own = detector.capture_preserving_external_target("query");
  EXPECT_EQ(own.application_id, "com.murla.desktop");
  EXPECT_EQ(own.process_id, 777u);
  EXPECT_EQ(own.focused_element_role, "unknown");
  EXPECT_EQ(detector.get_cached(), std::nullopt);
}

TEST_F(DetectorTest, OnlyExternalContextsReplaceTheCache) {
  desktop->set_frontmost(kEditor);
  (void)detector.capture_preserving_external_target("query");

  // An application without an id is answered but never cached; nor is an
  // empty desktop or Murla itself.
  desktop->set_frontmost(kNoId);
  EXPECT_EQ(detector.capture_preserving_external_target("query").application_name, "xterm");
  desktop->set_frontmost(std::nullopt);
  EXPECT_EQ(detector.capture_preserving_external_target("query").process_id, 0u);
  desktop->set_frontmost(kMurla);
  EXPECT_EQ(detector.capture_preserving_external_target("query").application_id, "org.gnome.TextEditor");

  AppContext own;
  own.process_id = 777;
  own.application_id = "com.murla.desktop";
  detector.cache_external_context(own);
  ASSERT_TRUE(detector.get_cached());
  EXPECT_EQ(detector.get_cached()->application_id, "org.gnome.TextEditor");
}

TEST_F(DetectorTest, TheObserverFillsTheCacheAndStartsOnce) {
  desktop->set_frontmost(kEditor);
  detector.start_observer();
  detector.start_observer();
  EXPECT_TRUE(detector.observer_started());
  // The first capture is made at once; wait for it without assuming a time.
  for (int i = 0; i < 500 && !detector.get_cached(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(detector.get_cached());
  EXPECT_EQ(detector.get_cached()->reason, "observer");
  EXPECT_EQ(detector.get_cached()->application_path, "");
  detector.stop_observer();
}

}  // namespace
}  // namespace murla::context
