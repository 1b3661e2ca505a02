#include "window/window_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/builder.h"
#include "platform/headless/headless_app.h"
#include "support/data_home.h"

namespace {

using murla::Json;
using murla::platform::DisplayInfo;
using murla::window::calc_overlay_bounds;
using murla::window::merge_overlay_payload;
using murla::window::OverlayBounds;
using murla::window::OverlayLayout;
using murla::window::WindowState;

const murla::testing::ScopedDataHome kDataHome;

Json J(const char* text) { return Json::parse(text); }

std::string read_log() {
  std::ifstream in(kDataHome.data_dir() / "logs" / "murla.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OverlayBoundsTest, PlacesTheWindowOnThePrimaryDisplay) {
  struct Case {
    const char* name;
    std::optional<DisplayInfo> display;
    OverlayLayout layout;
    double base_width;
    OverlayBounds expected;
  };
  const Case cases[] = {
      {"base on the default display", std::nullopt, OverlayLayout::Base, 360, {756, 928, 408, 104}},
      {"fallback on 1280x800", DisplayInfo{1280, 800, 1.0}, OverlayLayout::Fallback, 360, {356, 480, 568, 272}},
      {"caption on a display 150 high", DisplayInfo{1280, 150, 1.0}, OverlayLayout::Caption, 360, {356, 8, 568, 110}},
      {"widest base", DisplayInfo{1920, 1080, 1.0}, OverlayLayout::Base, 600, {636, 928, 648, 104}},
      {"scale 2 counts logical points",
       DisplayInfo{2560, 1600, 2.0},
       OverlayLayout::Caption,
       360,
       {356, 560, 568, 192}},
      {"narrow display clamps the width", DisplayInfo{300, 600, 1.0}, OverlayLayout::Caption, 360, {20, 360, 260, 192}},
      {"tiny display keeps the minimums", DisplayInfo{100, 50, 1.0}, OverlayLayout::Base, 360, {-30, 8, 160, 56}},
      {"half points round away from zero", DisplayInfo{1281, 800, 1.0}, OverlayLayout::Base, 360, {437, 648, 408, 104}},
      // A second monitor left of the primary puts the primary at x = 1280.
      {"primary right of a second monitor",
       DisplayInfo{1920, 1080, 1.0, 1280, 0},
       OverlayLayout::Base,
       360,
       {2036, 928, 408, 104}},
      {"primary below another",
       DisplayInfo{1280, 800, 1.0, 0, 1080},
       OverlayLayout::Fallback,
       360,
       {356, 1560, 568, 272}},
      {"an unusable display counts as the default",
       DisplayInfo{0, 0, 0.0},
       OverlayLayout::Base,
       360,
       {756, 928, 408, 104}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(calc_overlay_bounds(c.display, c.layout, c.base_width), c.expected);
  }
}

TEST(OverlayPayloadTest, MergesShallowly) {
  struct Case {
    const char* stored;
    const char* update;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"state":"hidden"})", R"({"state":"waiting","layout":"base"})", R"({"state":"waiting","layout":"base"})"},
      {R"({"a":{"x":1,"y":2}})", R"({"a":{"x":3}})", R"({"a":{"x":3}})"},
      {R"({"a":1,"b":2})", "{}", R"({"a":1,"b":2})"},
      {R"({"a":1})", R"({"a":null})", R"({"a":null})"},
      {R"({"a":1})", "null", "null"},
      {"null", R"({"a":1})", R"({"a":1})"},
      {R"({"a":1})", "[1,2]", "[1,2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " <- " + c.update);
    Json stored = J(c.stored);
    merge_overlay_payload(stored, J(c.update));
    EXPECT_EQ(stored, J(c.expected));
  }
}

class WindowStateTest : public ::testing::Test {
 protected:
  WindowStateTest() : app(murla::platform::Builder{}, {}) {}
  void SetUp() override { ASSERT_TRUE(app.start()); }

  void prepare_window() {
    state.prewarm_overlay(app);
    overlay = app.headless_window("overlay");
    ASSERT_TRUE(overlay);
  }
  std::vector<Json> overlay_states() {
    app.run_pending();
    std::vector<Json> out;
    for (const auto& event : overlay->events()) {
      if (event.event == "overlay-state") out.push_back(event.payload);
    }
    return out;
  }

  murla::platform::headless::HeadlessApp app;
  WindowState state;
  std::shared_ptr<murla::platform::headless::HeadlessWindow> overlay;
};

TEST_F(WindowStateTest, UpdatesChooseLayoutAndPointer) {
  struct Case {
    const char* update;
    OverlayLayout layout;
    bool pointer;
  };
  // Each row starts from a state in Caption with the pointer on, so that
  // "unchanged" shows.
  const Case cases[] = {
      {R"({"state":"waiting","layout":"base"})", OverlayLayout::Base, false},
      {R"({"state":"waiting"})", OverlayLayout::Base, false},
      {R"({"state":"listening"})", OverlayLayout::Base, true},
      {R"({"state":"thinking"})", OverlayLayout::Base, true},
      {R"({"state":"final"})", OverlayLayout::Base, true},
      {R"({"state":"error"})", OverlayLayout::Base, true},
      {R"({"state":"fallback"})", OverlayLayout::Fallback, true},
      {R"({"state":"fallback","layout":"caption"})", OverlayLayout::Fallback, true},
      {R"({"state":"meeting"})", OverlayLayout::Base, false},
      {R"({"state":"hidden"})", OverlayLayout::Base, false},
      {R"({"state":"listening","layout":"caption"})", OverlayLayout::Caption, true},
      {R"({"state":"listening","layout":"Caption"})", OverlayLayout::Base, true},
      {R"({"layout":"caption"})", OverlayLayout::Caption, false},
      {R"({"layout":"other"})", OverlayLayout::Base, false},
      {R"({"elapsedSec":3})", OverlayLayout::Caption, true},
      {R"({"state":7})", OverlayLayout::Caption, true},
      {"null", OverlayLayout::Caption, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.update);
    WindowState fresh;
    fresh.update_overlay_state(app, J(R"({"state":"listening","layout":"caption"})"));
    fresh.update_overlay_state(app, J(c.update));
    EXPECT_EQ(fresh.layout(), c.layout);
    EXPECT_EQ(fresh.accepts_pointer(), c.pointer);
  }
}

TEST_F(WindowStateTest, FirstWaitingUpdateIsEmittedAsReceived) {
  prepare_window();
  const Json update = J(R"({"state":"waiting","layout":"base"})");
  state.update_overlay_state(app, update);
  EXPECT_EQ(state.layout(), OverlayLayout::Base);
  EXPECT_FALSE(state.accepts_pointer());
  EXPECT_TRUE(overlay->ignores_cursor());
  EXPECT_THAT(overlay_states(), ::testing::ElementsAre(update));
  // Later updates are emitted as received while the stored payload merges.
  state.update_overlay_state(app, J(R"({"transcriptText":"hello"})"));
  EXPECT_EQ(overlay_states().back(), J(R"({"transcriptText":"hello"})"));
  EXPECT_EQ(state.overlay_snapshot(), J(R"({"state":"waiting","layout":"base","transcriptText":"hello"})"));
}

TEST_F(WindowStateTest, BaseWidthIsAcceptedBetween160And600) {
  prepare_window();
  for (const char* refused : {R"({"baseWidth":159})", R"({"baseWidth":601})", R"({"baseWidth":"400"})"}) {
    state.update_overlay_state(app, J(refused));
    EXPECT_EQ(state.base_width(), 360.0) << refused;
  }
  state.update_overlay_state(app, J(R"({"baseWidth":600})"));
  app.run_pending();
  EXPECT_EQ(state.base_width(), 600.0);
  EXPECT_EQ(overlay->outer_size().value().width, 648);
  state.update_overlay_state(app, J(R"({"baseWidth":160.5})"));
  EXPECT_EQ(state.base_width(), 160.5);
}

TEST_F(WindowStateTest, FallbackShowsTheWindowAndTakesThePointer) {
  prepare_window();
  state.hide_overlay(app);
  app.run_pending();
  ASSERT_FALSE(overlay->visible());
  state.update_overlay_state(app, J(R"({"state":"fallback","layout":"caption","fallbackText":"t"})"));
  app.run_pending();
  EXPECT_TRUE(overlay->visible());
  EXPECT_FALSE(overlay->ignores_cursor());
  EXPECT_EQ(overlay->outer_size().value(), (murla::platform::WindowSize{568, 272}));
}

TEST_F(WindowStateTest, NullUpdateReplacesThePayload) {
  state.update_overlay_state(app, Json(nullptr));
  EXPECT_EQ(state.overlay_snapshot(), Json(nullptr));
}

TEST_F(WindowStateTest, HideOnAMissingWindowResetsTheStateAndLogsOnlyThat) {
  state.update_overlay_state(app, J(R"({"state":"fallback"})"));
  state.hide_overlay(app);
  EXPECT_EQ(state.layout(), OverlayLayout::Base);
  EXPECT_FALSE(state.accepts_pointer());
  EXPECT_EQ(state.overlay_snapshot(), J(R"({"state":"hidden","layout":"base"})"));
  const std::string log = read_log();
  EXPECT_NE(log.find("[overlay-diag] hide handle=MISSING prev_layout=Fallback\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("idle-hidden prev_layout=Fallback"), std::string::npos) << log;
}

TEST_F(WindowStateTest, PreparedWindowNeverTakesFocusAndStaysAbove) {
  prepare_window();
  const auto& config = overlay->config();
  EXPECT_EQ(config.page, "overlay.html");
  EXPECT_EQ(config.title, "Murla Overlay");
  EXPECT_FALSE(config.focusable);
  EXPECT_FALSE(config.focused);
  EXPECT_TRUE(config.always_on_top);
  EXPECT_TRUE(config.skip_taskbar);
  EXPECT_TRUE(config.transparent);
  EXPECT_FALSE(config.decorations);
  EXPECT_FALSE(config.background_throttling);
  app.run_pending();
  // Prepared, not shown: it is mapped by the first reveal or show.
  EXPECT_FALSE(overlay->visible());
  EXPECT_TRUE(overlay->ignores_cursor());
  EXPECT_NE(read_log().find("create_overlay OK is_fallback=false prewarmed=true"), std::string::npos);
  // A second prewarm builds nothing.
  state.prewarm_overlay(app);
  EXPECT_EQ(app.headless_window("overlay"), overlay);
}

TEST_F(WindowStateTest, ShowPingsThePageAndLogsThePongAge) {
  prepare_window();
  const std::uint64_t before = murla::window::ping_seq();
  state.show_overlay(app);
  app.run_pending();
  EXPECT_EQ(murla::window::ping_seq(), before + 1);
  std::vector<Json> pings;
  for (const auto& event : overlay->events()) {
    if (event.event == "overlay-ping") pings.push_back(event.payload);
  }
  EXPECT_THAT(pings, ::testing::ElementsAre(Json(before + 1)));
  // No pong has arrived in this program yet.
  ASSERT_EQ(murla::window::last_pong_ms(), 0);
  std::string log = read_log();
  EXPECT_NE(log.find("last_pong_age_ms=-1 ping_emit_err=none"), std::string::npos) << log;
  EXPECT_NE(log.find("[overlay-diag] show end [INFO] now_visible=true"), std::string::npos) << log;
  EXPECT_FALSE(overlay->focusable());
  murla::window::record_overlay_pong();
  state.show_overlay(app);
  log = read_log();
  EXPECT_EQ(log.find("last_pong_age_ms=-1"), log.rfind("last_pong_age_ms=-1")) << log;
}

TEST_F(WindowStateTest, ShowRecreatesAMissingWindowShown) {
  state.show_overlay(app);
  app.run_pending();
  overlay = app.headless_window("overlay");
  ASSERT_TRUE(overlay);
  EXPECT_TRUE(overlay->visible());
  const std::string log = read_log();
  EXPECT_NE(log.find("show begin handle=MISSING layout=Base fallback=false"), std::string::npos) << log;
  EXPECT_NE(log.find("create_overlay OK is_fallback=false prewarmed=false"), std::string::npos) << log;
}

TEST_F(WindowStateTest, RevealNeedsAnExistingWindow) {
  EXPECT_FALSE(state.reveal_prewarmed_overlay(app));
  prepare_window();
  state.hide_overlay(app);
  app.run_pending();
  EXPECT_TRUE(state.reveal_prewarmed_overlay(app));
  app.run_pending();
  EXPECT_TRUE(overlay->visible());
}

}  // namespace
