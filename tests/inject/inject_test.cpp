#include "inject/inject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/inject.h"
#include "context/context_detector.h"
#include "platform/builder.h"
#include "platform/headless/headless_app.h"
#include "platform/sim/sim_desktop.h"
#include "support/data_home.h"
#include "window/window_state.h"

namespace {

using murla::Json;
using murla::context::AppContext;
using murla::inject::InjectResult;
using murla::inject::is_likely_editable_pub;
using murla::inject::should_attempt_paste;
using murla::inject::macos::inject_text;
using murla::platform::FrontmostApplication;

const murla::testing::ScopedDataHome kDataHome;

AppContext target(std::string id, std::string role, bool caret = false, bool focusable = false) {
  AppContext c;
  c.application_id = std::move(id);
  c.process_id = 4242;
  c.focused_element_role = std::move(role);
  c.has_caret = caret;
  c.is_keyboard_focusable = focusable;
  return c;
}

TEST(InsertionPolicyTest, DecidesWhereInsertionIsTried) {
  struct Case {
    const char* name;
    AppContext context;
    bool editable;
    bool attempt;
  };
  AppContext disabled = target("org.gnome.gedit", "AXTextArea", true, true);
  disabled.is_enabled = false;
  AppContext read_only = target("org.gnome.gedit", "AXTextArea", true, true);
  read_only.is_read_only = true;
  AppContext not_read_only = target("org.gnome.gedit", "AXTextField", false, true);
  not_read_only.is_read_only = false;
  AppContext no_process = target("org.gnome.gedit", "AXTextArea", true, true);
  no_process.process_id = 0;
  const Case cases[] = {
      {"caret", target("org.gnome.gedit", "AXStaticText", true), true, true},
      {"focusable text field", target("org.gnome.gedit", "AXTextField", false, true), true, true},
      {"text field that cannot take focus", target("org.gnome.gedit", "AXTextField"), false, false},
      {"combo box", target("x", "AXComboBox", false, true), true, true},
      {"search field", target("x", "AXSearchField", false, true), true, true},
      {"password field", target("org.gnome.gedit", "AXSecureTextField", true, true), true, false},
      {"disabled element with a caret", disabled, false, false},
      {"read-only", read_only, false, false},
      {"explicitly writable", not_read_only, true, true},
      {"no process", no_process, true, false},
      {"blank id", target("  ", "AXTextArea", true, true), true, false},
      {"own application", target("com.murla.desktop", "AXTextArea", true, true), false, false},
      {"web area", target("org.mozilla.firefox", "AXWebArea"), false, true},
      {"unknown role", target("org.mozilla.firefox", "unknown"), false, true},
      {"group", target("org.example.app", "AXGroup"), false, true},
      {"button", target("org.example.app", "AXButton"), false, false},
      {"file browser group", target("com.apple.finder", "AXGroup"), false, false},
      {"file browser text field", target("com.apple.finder", "AXTextField", false, true), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_likely_editable_pub(c.context), c.editable);
    EXPECT_EQ(should_attempt_paste(c.context), c.attempt);
  }
}

InjectResult result(bool ok, std::string strategy, std::optional<std::string> reason, std::string detail,
                    bool uncertain) {
  return InjectResult{ok, std::move(strategy), std::move(reason), std::move(detail), uncertain};
}

class InjectTextTest : public ::testing::Test {
 protected:
  InjectTextTest() : app(murla::platform::Builder{}, {}) {}
  void SetUp() override {
    ASSERT_TRUE(app.start());
    sim.add_application(editor);
    sim.add_application(murla_itself);
    sim.set_frontmost(murla_itself);
  }
  InjectResult insert(const std::string& text, const std::optional<AppContext>& to) {
    return inject_text(text, to, app, sim);
  }
  std::optional<std::string> clipboard() { return app.clipboard().read_text().value(); }

  murla::platform::headless::HeadlessApp app;
  murla::platform::sim::SimDesktop sim;
  FrontmostApplication editor{4242, "org.gnome.gedit", "Text Editor", "/usr/bin/gedit"};
  FrontmostApplication murla_itself{100, "com.murla.desktop", "Murla", "/usr/bin/murla"};
};

TEST_F(InjectTextTest, DirectInsertionReportsTheByteLength) {
  sim.set_focused_element(4242, murla::platform::FocusedElementFacts{true, true, true, false, false});
  EXPECT_EQ(insert("你好", target("org.gnome.gedit", "AXTextArea", true, true)),
            result(true, "accessibility_selected_text", std::nullopt, "accessibility_selected_text textLen=6", false));
  EXPECT_EQ(sim.inserted_text(4242), "你好");
  EXPECT_TRUE(sim.activation_requests().empty());
  EXPECT_EQ(app.memory_clipboard().writes(), 0);
}

TEST_F(InjectTextTest, RefusedDirectInsertionFallsBackToThePasteKeystroke) {
  // The element says it has a caret but takes no inserted text.
  sim.set_focused_element(4242, murla::platform::FocusedElementFacts{false, true, false, false, false});
  EXPECT_EQ(insert("你好", target("org.gnome.gedit", "AXTextArea", true, true)),
            result(true, "command_v", std::nullopt, "command_v textLen=6", true));
  EXPECT_EQ(clipboard(), "你好");
  EXPECT_THAT(sim.activation_requests(), ::testing::ElementsAre(4242u));
  EXPECT_THAT(sim.paste_keystrokes(), ::testing::ElementsAre(4242u));
}

TEST_F(InjectTextTest, AlreadyFrontmostTargetIsNotActivated) {
  sim.set_frontmost(editor);
  EXPECT_EQ(insert("abc", target("org.gnome.gedit", "AXWebArea")).strategy, "command_v");
  EXPECT_TRUE(sim.activation_requests().empty());
  EXPECT_THAT(sim.paste_keystrokes(), ::testing::ElementsAre(4242u));
}

TEST_F(InjectTextTest, RoutesApplicationsAsTheRulesSay) {
  struct Case {
    const char* name;
    AppContext context;
    const char* strategy;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      // Never direct: goes the paste path even with an editable text area.
      {"paste-only application", target("com.openai.codex", "AXTextArea", true, true), "command_v", std::nullopt},
      {"file browser without an editable element", target("com.apple.finder", "AXGroup"), "clipboard",
       "no_writable_target"},
      {"another application's group", target("org.example.app", "AXGroup"), "command_v", std::nullopt},
      {"password field", target("org.gnome.gedit", "AXSecureTextField", true, true), "clipboard",
       "no_writable_target"},
  };
  sim.set_focused_element(4242, murla::platform::FocusedElementFacts{true, true, true, false, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.set_frontmost(murla_itself);
    auto context = c.context;
    sim.add_application({4242, context.application_id, "App", ""});
    const InjectResult got = insert("secret", context);
    EXPECT_EQ(got.strategy, c.strategy);
    EXPECT_EQ(got.reason, c.reason);
    EXPECT_EQ(clipboard(), "secret");
  }
  EXPECT_EQ(sim.inserted_text(4242), "");
}

TEST_F(InjectTextTest, FailuresGiveTheirRows) {
  EXPECT_EQ(insert("x", std::nullopt),
            result(false, "clipboard", "no_writable_target", "target has no writable text element", false));

  sim.set_activation_delay_ms(-1);
  EXPECT_EQ(insert("x", target("org.gnome.gedit", "AXGroup")),
            result(false, "command_v", "target_activation_failed", "target_application_activation_timeout", false));
  // Twenty checks 25 ms apart on the virtual clock.
  EXPECT_EQ(sim.virtual_ms(), 500);

  AppContext gone = target("org.unknown.app", "AXGroup");
  gone.process_id = 999;  // no longer running
  EXPECT_EQ(insert("x", gone).detail, "target_application_activation_rejected");

  sim.set_frontmost(editor);
  sim.set_permissions({false, true, true});
  EXPECT_EQ(insert("x", target("org.gnome.gedit", "AXWebArea")),
            result(false, "command_v", "accessibility_permission_denied", "accessibility_permission_denied", false));
}

TEST_F(InjectTextTest, ActivationThatTakesAWhileIsWaitedFor) {
  sim.set_activation_delay_ms(60);
  EXPECT_TRUE(insert("x", target("org.gnome.gedit", "AXGroup")).ok);
  EXPECT_EQ(sim.virtual_ms(), 75 + 12);
}

TEST_F(InjectTextTest, AFailedClipboardWriteIsTriedOnce) {
  app.memory_clipboard().refuse_writes(true);
  murla::window::WindowState windows;
  murla::context::ContextDetector detector(std::make_shared<murla::platform::sim::SimDesktop>());
  const InjectResult got = murla::commands::paste::paste_text(app, windows, detector, sim, "abc", std::nullopt);
  EXPECT_EQ(got, result(false, "clipboard", "clipboard_write_failed", "nspasteboard_write_failed", false));
  EXPECT_EQ(app.memory_clipboard().writes(), 1);
  // The fallback card shows the text.
  EXPECT_EQ(windows.overlay_snapshot(),
            Json::parse(R"({"state":"fallback","layout":"base","fallbackText":"abc","fallbackReason":"clipboard_write_failed"})"));
  EXPECT_EQ(windows.layout(), murla::window::OverlayLayout::Fallback);
}

TEST_F(InjectTextTest, FailedPasteLeavesTheTextOnTheClipboardAndTheCard) {
  sim.set_activation_delay_ms(-1);
  murla::window::WindowState windows;
  murla::context::ContextDetector detector(std::make_shared<murla::platform::sim::SimDesktop>());
  const auto got = murla::commands::paste::paste_text(app, windows, detector, sim, "abc",
                                                      target("org.gnome.gedit", "AXGroup"));
  EXPECT_EQ(got.reason, "target_activation_failed");
  EXPECT_EQ(clipboard(), "abc");
  EXPECT_EQ(app.memory_clipboard().writes(), 2);
  EXPECT_EQ(windows.overlay_snapshot()["fallbackText"], "abc");
}

TEST(DiagnosticTokenTest, KeepsOnlySafeCharacters) {
  using murla::commands::paste::diagnostic_token;
  EXPECT_EQ(diagnostic_token("AXTextArea"), "AXTextArea");
  EXPECT_EQ(diagnostic_token("a b/c;d-e_f"), "abcd-e_f");
  EXPECT_EQ(diagnostic_token("你好"), "unknown");
  EXPECT_EQ(diagnostic_token(std::string(80, 'x')), std::string(64, 'x'));
}

}  // namespace
