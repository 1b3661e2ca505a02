// The meeting window's ownership and its window on a headless application:
// prepare and show for one meeting at a time, hide keeps the owner, and only
// an empty promoting meeting that owns the window destroys it.

#include "window/meeting_window.h"

#include <gtest/gtest.h>

#include "platform/builder.h"
#include "platform/headless/headless_app.h"
#include "window/window_state.h"

namespace murla::window {
namespace {

constexpr const char* kA = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr const char* kB = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

class MeetingWindow : public ::testing::Test {
 protected:
  MeetingWindow() : app(platform::Builder{}, {}) {}
  void SetUp() override { ASSERT_TRUE(app.start()); }
  std::shared_ptr<platform::headless::HeadlessWindow> window() const { return app.headless_window(kMeetingLabel); }

  platform::headless::HeadlessApp app;
  WindowState state;
};

TEST(MeetingWindowConfig, BuilderSettings) {
  const platform::WindowConfig config = meeting_window_config();
  EXPECT_EQ(config.label, "meeting");
  EXPECT_EQ(config.page, "meeting.html");
  EXPECT_EQ(config.title, "Murla 会议");
  EXPECT_EQ(config.inner_size, (platform::WindowSize{960, 720}));
  EXPECT_EQ(config.min_inner_size, (platform::WindowSize{720, 520}));
  EXPECT_FALSE(config.visible);
  EXPECT_TRUE(config.centered);
  EXPECT_FALSE(config.background_throttling);
  EXPECT_TRUE(config.decorations && config.resizable && config.focusable && config.shadow);
}

TEST_F(MeetingWindow, PrepareBuildsTheHiddenWindowOnceForItsOwner) {
  ASSERT_TRUE(state.prepare_meeting_window(app, kA));
  const auto built = window();
  ASSERT_NE(built, nullptr);
  EXPECT_FALSE(built->visible());
  EXPECT_EQ(built->config().page, "meeting.html");
  ASSERT_TRUE(state.prepare_meeting_window(app, kA));
  EXPECT_EQ(window(), built);
  EXPECT_EQ(state.meeting_window_owner(), kA);
}

TEST_F(MeetingWindow, AnotherMeetingCannotTakeTheWindow) {
  ASSERT_TRUE(state.show_meeting_window(app, kA));
  const auto operations = window()->operations();
  for (auto attempt : {&WindowState::prepare_meeting_window, &WindowState::show_meeting_window}) {
    auto refused = (state.*attempt)(app, kB);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "another_meeting_window_is_active");
  }
  EXPECT_EQ(window()->operations(), operations);
  EXPECT_TRUE(window()->visible());
  EXPECT_EQ(state.meeting_window_owner(), kA);
}

TEST_F(MeetingWindow, ShowRevealsAndFocusesHideKeepsTheOwner) {
  ASSERT_TRUE(state.hide_meeting_window(app));  // no window yet
  ASSERT_TRUE(state.show_meeting_window(app, kA));
  EXPECT_TRUE(window()->visible());
  EXPECT_TRUE(window()->focused());
  ASSERT_TRUE(state.hide_meeting_window(app));
  EXPECT_FALSE(window()->visible());
  EXPECT_EQ(state.meeting_window_owner(), kA);
  EXPECT_FALSE(state.prepare_meeting_window(app, kB));
}

TEST_F(MeetingWindow, OnlyAnEmptyPromotingOwnerDestroysTheWindow) {
  ASSERT_TRUE(state.prepare_meeting_window(app, kA));
  struct Case {
    const char* meeting;
    bool promoting;
    bool has_text;
  } kept[] = {{kA, false, false}, {kA, true, true}, {kB, true, false}};
  for (const auto& c : kept) {
    EXPECT_FALSE(state.destroy_empty_meeting_window(app, c.meeting, c.promoting, c.has_text).value());
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(state.meeting_window_owner(), kA);
  }
  const auto built = window();
  EXPECT_TRUE(state.destroy_empty_meeting_window(app, kA, true, false).value());
  EXPECT_TRUE(built->destroyed());
  EXPECT_EQ(window(), nullptr);
  EXPECT_EQ(state.meeting_window_owner(), std::nullopt);
  // The window is free again and is built anew.
  ASSERT_TRUE(state.prepare_meeting_window(app, kB));
  ASSERT_NE(window(), nullptr);
  EXPECT_NE(window(), built);
}

}  // namespace
}  // namespace murla::window
