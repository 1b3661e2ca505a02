/*
 * Checks where text may be inserted into another program, which route it takes and what is
 * reported when that fails. The policy, chord and token tests call plain functions on hand-built
 * values. The fixture's tests set up a simulated desktop, insert, then read the result, the app's
 * in-memory clipboard and what the desktop recorded: activations, keystrokes and inserted text,
 * timed on a virtual clock. Some go through paste_text instead of inject_text, which adds the
 * fallback card. The desktop's records grow during a test, so a check after a second insertion
 * sees the first one too.
 */
#include "inject/inject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/inject.h"
#include "context/context_detector.h"
#include "inject/paste_chord.h"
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

// Built at namespace scope, so it exists before the first fixture is constructed and lasts until
// the process ends.
const murla::testing::ScopedDataHome kDataHome;

// The window that target() and the fixture's editor share. The ids must differ from each other,
// because several tests tell the routes apart by window and not by process.
constexpr std::uint32_t kEditorWindow = 0x4200001;
constexpr std::uint32_t kEditorSecondWindow = 0x4200002;
constexpr std::uint32_t kMurlaWindow = 0x1000001;

// Builds a captured target in process 4242 and window kEditorWindow, the same pair as the
// fixture's editor, so the simulated desktop can find it. The enabled and read-only fields keep
// their defaults; a test that needs another process, window or state changes the field afterwards.
AppContext target(std::string id, std::string role, bool caret = false, bool focusable = false) {
  AppContext c;
  c.application_id = std::move(id);
  c.process_id = 4242;
  c.window_id = kEditorWindow;
  c.focused_element_role = std::move(role);
  c.has_caret = caret;
  c.is_keyboard_focusable = focusable;
  return c;
}

// The two predicates answer different questions, and neither implies the other. A password field
// is editable but never attempted, while a web area or an unknown role is not known to be editable
// and is attempted all the same.
TEST(InsertionPolicyTest, DecidesWhereInsertionIsTried) {
  struct Case {
    const char* name;
    AppContext context;
    bool editable;
    bool attempt;
  };
  // This and the other refused variants start from a text area with a caret and keyboard focus,
  // which would pass both checks, so the one field changed afterwards is what decides the row.
  AppContext disabled = target("org.gnome.gedit", "AXTextArea", true, true);
  disabled.is_enabled = false;
  AppContext read_only = target("org.gnome.gedit", "AXTextArea", true, true);
  read_only.is_read_only = true;
  // Has no caret, unlike its neighbours: an element explicitly marked writable has to pass on its
  // role and focusability.
  AppContext not_read_only = target("org.gnome.gedit", "AXTextField", false, true);
  not_read_only.is_read_only = false;
  AppContext no_process = target("org.gnome.gedit", "AXTextArea", true, true);
  no_process.process_id = 0;
  // Rows are best read in pairs. A focusable text field passes and the same field without
  // focusability does not; a group is attempted in an ordinary application but not in the file
  // browser, where only a real text field is.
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

// Argument order follows InjectResult: success, strategy, reason, detail, uncertain. Tests compare
// the whole struct, so a changed detail string fails them as surely as a changed outcome.
InjectResult result(bool ok, std::string strategy, std::optional<std::string> reason, std::string detail,
                    bool uncertain) {
  return InjectResult{ok, std::move(strategy), std::move(reason), std::move(detail), uncertain};
}

class InjectTextTest : public ::testing::Test {
 protected:
  InjectTextTest() : app(murla::platform::Builder{}, {}) {}
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against an app
    // that did not start.
    ASSERT_TRUE(app.start());
    sim.add_application(editor);
    sim.add_application(murla_itself);
    // The program's own window starts in front, so reaching the editor by keystroke needs an
    // activation. Tests of a target that is already in front call set_frontmost(editor) first.
    sim.set_frontmost(murla_itself);
  }
  // Calls inject_text directly, below paste_text, so no overlay or fallback card takes part.
  InjectResult insert(const std::string& text, const std::optional<AppContext>& to) {
    return inject_text(text, to, app, sim);
  }
  std::optional<std::string> clipboard() { return app.clipboard().read_text().value(); }

  murla::platform::headless::HeadlessApp app;
  murla::platform::sim::SimDesktop sim;
  // The process id and window must stay equal to those in target(), or contexts built there would
  // name a program the desktop does not know.
  FrontmostApplication editor{4242, "org.gnome.gedit", "Text Editor", "/usr/bin/gedit", kEditorWindow};
  FrontmostApplication murla_itself{100, "com.murla.desktop", "Murla", "/usr/bin/murla", kMurlaWindow};
};

// The length is counted in UTF-8 bytes, not characters: two characters of three bytes each give
// textLen=6. The direct route neither brings the target to the front nor touches the clipboard,
// although another window is in front here.
TEST_F(InjectTextTest, DirectInsertionReportsTheByteLength) {
  sim.set_focused_element(4242, murla::platform::FocusedElementFacts{true, true, true, false, false});
  EXPECT_EQ(insert("你好", target("org.gnome.gedit", "AXTextArea", true, true)),
            result(true, "accessibility_selected_text", std::nullopt, "accessibility_selected_text textLen=6", false));
  EXPECT_EQ(sim.inserted_text(4242), "你好");
  EXPECT_TRUE(sim.activation_requests().empty());
  EXPECT_EQ(app.memory_clipboard().writes(), 0);
}

// The captured context promises a writable element, but the live one refuses, so the text goes to
// the clipboard, the target is activated and the chord is sent. The result is marked uncertain,
// which direct insertion is not.
TEST_F(InjectTextTest, RefusedDirectInsertionFallsBackToThePasteKeystroke) {
  // The element says it has a caret but takes no inserted text.
  sim.set_focused_element(4242, murla::platform::FocusedElementFacts{false, true, false, false, false});
  EXPECT_EQ(insert("你好", target("org.gnome.gedit", "AXTextArea", true, true)),
            result(true, "command_v", std::nullopt, "command_v textLen=6", true));
  EXPECT_EQ(clipboard(), "你好");
  EXPECT_THAT(sim.activation_requests(), ::testing::ElementsAre(4242u));
  EXPECT_THAT(sim.paste_keystrokes(), ::testing::ElementsAre(4242u));
}

// Activation is skipped when the target's window is already in front; the keystroke is still sent
// to its process.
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
      {"password field", target("org.gnome.gedit", "AXSecureTextField", true, true), "clipboard", "no_writable_target"},
  };
  // The live element would accept direct insertion, so the empty inserted text checked after the
  // loop shows that each row was kept off that route by the rules and not by a refusal.
  sim.set_focused_element(4242, murla::platform::FocusedElementFacts{true, true, true, false, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A keystroke row brings the target to the front, so the starting state is restored before
    // each row.
    sim.set_frontmost(murla_itself);
    auto context = c.context;
    // Registers process 4242 again under the row's application id, so the desktop and the captured
    // context agree on who owns it.
    sim.add_application({4242, context.application_id, "App", "", kEditorWindow});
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

  // A negative delay means the target never comes to the front, so the wait runs to its limit. The
  // setting stays in force for the rest of this test.
  sim.set_activation_delay_ms(-1);
  EXPECT_EQ(insert("x", target("org.gnome.gedit", "AXGroup")),
            result(false, "command_v", "target_activation_failed", "target_application_activation_timeout", false));
  // Twenty checks 25 ms apart on the virtual clock.
  EXPECT_EQ(sim.virtual_ms(), 500);

  // An unknown process is rejected at once, with a different detail from the timeout above.
  AppContext gone = target("org.unknown.app", "AXGroup");
  gone.process_id = 999;  // no longer running
  EXPECT_EQ(insert("x", gone).detail, "target_application_activation_rejected");

  // With the editor already in front no activation is needed, so the delay that still blocks
  // activation cannot be what ends this insertion; the missing accessibility permission is.
  sim.set_frontmost(editor);
  sim.set_permissions({false, true, true});
  EXPECT_EQ(insert("x", target("org.gnome.gedit", "AXWebArea")),
            result(false, "command_v", "accessibility_permission_denied", "accessibility_permission_denied", false));
}

TEST_F(InjectTextTest, ActivationThatTakesAWhileIsWaitedFor) {
  sim.set_activation_delay_ms(60);
  EXPECT_TRUE(insert("x", target("org.gnome.gedit", "AXGroup")).ok);
  // The window is checked every 25 ms. At 25 and 50 ms it is not yet in front; the check at 75 ms
  // is the first after the 60 ms delay. The other 12 ms are the time the chord is held.
  EXPECT_EQ(sim.virtual_ms(), 75 + 12);
}

// The refused write is reported ahead of the missing target, and the counter includes refused
// attempts: one write means the fallback did not try the clipboard again.
TEST_F(InjectTextTest, AFailedClipboardWriteIsTriedOnce) {
  app.memory_clipboard().refuse_writes(true);
  murla::window::WindowState windows;
  // The detector gets a desktop of its own; the insertion itself uses the fixture's sim, so that
  // is the one to configure and inspect.
  murla::context::ContextDetector detector(std::make_shared<murla::platform::sim::SimDesktop>());
  const InjectResult got = murla::commands::paste::paste_text(app, windows, detector, sim, "abc", std::nullopt);
  EXPECT_EQ(got, result(false, "clipboard", "clipboard_write_failed", "nspasteboard_write_failed", false));
  EXPECT_EQ(app.memory_clipboard().writes(), 1);
  // The fallback card shows the text.
  EXPECT_EQ(
      windows.overlay_snapshot(),
      Json::parse(
          R"({"state":"fallback","layout":"base","fallbackText":"abc","fallbackReason":"clipboard_write_failed"})"));
  EXPECT_EQ(windows.layout(), murla::window::OverlayLayout::Fallback);
}

TEST_F(InjectTextTest, FailedPasteLeavesTheTextOnTheClipboardAndTheCard) {
  sim.set_activation_delay_ms(-1);
  murla::window::WindowState windows;
  murla::context::ContextDetector detector(std::make_shared<murla::platform::sim::SimDesktop>());
  const auto got =
      murla::commands::paste::paste_text(app, windows, detector, sim, "abc", target("org.gnome.gedit", "AXGroup"));
  EXPECT_EQ(got.reason, "target_activation_failed");
  EXPECT_EQ(clipboard(), "abc");
  // Two writes on this road, against one when the clipboard itself refuses: a paste that fails
  // later sets the text again for the fallback.
  EXPECT_EQ(app.memory_clipboard().writes(), 2);
  EXPECT_EQ(windows.overlay_snapshot()["fallbackText"], "abc");
}

// A target is a window, not just a process. Both insertions must activate and paste into the
// second window, even when the program's first window is already in front.
TEST_F(InjectTextTest, TheCapturedWindowOfASeveralWindowProgramGetsTheText) {
  sim.add_window(4242, kEditorSecondWindow);
  AppContext second = target("org.gnome.gedit", "AXGroup");
  second.window_id = kEditorSecondWindow;
  EXPECT_TRUE(insert("abc", second).ok);
  EXPECT_THAT(sim.activated_windows(), ::testing::ElementsAre(kEditorSecondWindow));
  EXPECT_THAT(sim.pasted_windows(), ::testing::ElementsAre(kEditorSecondWindow));

  // The program in front, but in its other window: that one is not it.
  sim.set_frontmost(editor);
  EXPECT_TRUE(insert("abc", second).ok);
  EXPECT_THAT(sim.activated_windows(), ::testing::ElementsAre(kEditorSecondWindow, kEditorSecondWindow));
  EXPECT_THAT(sim.pasted_windows(), ::testing::ElementsAre(kEditorSecondWindow, kEditorSecondWindow));
}

// With the captured window unmapped, the program's remaining window takes the text and the
// insertion still succeeds. This needs a second window in the same process; the next test shows
// the outcome without one.
TEST_F(InjectTextTest, AWindowThatIsGoneFallsBackToTheProgramsOtherWindow) {
  sim.add_window(4242, kEditorSecondWindow);
  sim.unmap_window(kEditorWindow);
  EXPECT_TRUE(insert("abc", target("org.gnome.gedit", "AXGroup")).ok);
  EXPECT_THAT(sim.pasted_windows(), ::testing::ElementsAre(kEditorSecondWindow));
}

// An unmapped window may stay the active one in the window manager's eyes;
// the keystroke would go nowhere, so the insertion fails and the card offers
// the text.
TEST_F(InjectTextTest, AHiddenTargetWindowIsAFailureNotASuccess) {
  sim.set_frontmost(editor);
  // The editor's only window is now hidden, so there is nothing to fall back to. The activation is
  // rejected at once and does not run into the timeout.
  sim.unmap_window(kEditorWindow);
  murla::window::WindowState windows;
  murla::context::ContextDetector detector(std::make_shared<murla::platform::sim::SimDesktop>());
  const auto got =
      murla::commands::paste::paste_text(app, windows, detector, sim, "abc", target("org.gnome.gedit", "AXGroup"));
  EXPECT_EQ(got,
            result(false, "command_v", "target_activation_failed", "target_application_activation_rejected", false));
  EXPECT_TRUE(sim.paste_keystrokes().empty());
  EXPECT_EQ(clipboard(), "abc");
  EXPECT_EQ(windows.overlay_snapshot()["state"], "fallback");
  EXPECT_EQ(windows.overlay_snapshot()["fallbackText"], "abc");
}

// The focus moved to a password field after the trigger, or a browser's
// password field only showed up in its accessibility tree since: what has
// the focus at insertion time decides, and nothing is pasted into it.
TEST_F(InjectTextTest, NothingIsPastedIntoAPasswordFieldThatHasTheFocusNow) {
  // Differs only in the last flag from the facts that let direct insertion succeed elsewhere in
  // this fixture, so that flag alone turns the insertion away.
  murla::platform::FocusedElementFacts password{true, true, true, false, true};
  struct Case {
    const char* name;
    AppContext context;
  };
  const Case cases[] = {
      {"captured as an editable entry", target("org.gnome.gedit", "AXTextArea", true, true)},
      {"captured without an element", target("org.chromium.Chromium", "unknown")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.set_focused_element(4242, password);
    EXPECT_EQ(insert("secret words", c.context),
              result(false, "clipboard", "no_writable_target", "target has no writable text element", false));
    // The text is refused by the field but still left on the clipboard, where the user can paste
    // it by hand.
    EXPECT_EQ(clipboard(), "secret words");
  }
  EXPECT_TRUE(sim.paste_keystrokes().empty());
  EXPECT_EQ(sim.inserted_text(4242), "");
}

// The application id is the same in every row, so only the window class can choose the chord.
// XTerm's Shift+Insert pastes the primary selection, so the text has to be written there too;
// Emacs reads the clipboard for the same chord, and the user's selection is left alone.
TEST_F(InjectTextTest, TheChordFollowsTheTargetWindowsClass) {
  struct Case {
    murla::platform::WindowClass window_class;
    murla::platform::PasteChord chord;
    bool primary;
  };
  const Case cases[] = {
      {{"gedit", "Gedit"}, murla::platform::PasteChord::ControlV, false},
      {{"gnome-terminal-server", "Gnome-terminal"}, murla::platform::PasteChord::ControlShiftV, false},
      {{"xterm", "XTerm"}, murla::platform::PasteChord::ShiftInsert, true},
      {{"emacs", "Emacs"}, murla::platform::PasteChord::ShiftInsert, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window_class.klass);
    // Reset for each row: the Emacs row follows the XTerm one, and without this it would find
    // "abc" left in the primary selection.
    ASSERT_TRUE(app.memory_clipboard().write_primary_text("before").ok());
    sim.set_window_class(kEditorWindow, c.window_class);
    EXPECT_TRUE(insert("abc", target("org.example.app", "AXGroup")).ok);
    EXPECT_EQ(sim.paste_chords().back(), c.chord);
    EXPECT_EQ(app.memory_clipboard().primary_text(), c.primary ? "abc" : "before");
    EXPECT_EQ(clipboard(), "abc");
  }
}

TEST(PasteChordTest, TerminalsPasteWithShiftAndXtermAndEmacsWithShiftInsert) {
  using murla::inject::paste_chord_for;
  using murla::platform::PasteChord;
  struct Case {
    murla::platform::WindowClass window_class;
    PasteChord chord;
  };
  // Either part of the class can matter, as the rows with differing instance and class names show.
  // "stellarium" begins with "st" just as "st-256color" does, so a bare prefix test would send it
  // the wrong chord. An empty class gets the ordinary Control+V.
  const Case cases[] = {
      {{"gnome-terminal-server", "Gnome-terminal"}, PasteChord::ControlShiftV},
      {{"konsole", "konsole"}, PasteChord::ControlShiftV},
      {{"Alacritty", "Alacritty"}, PasteChord::ControlShiftV},
      {{"kitty", "kitty"}, PasteChord::ControlShiftV},
      {{"tilix", "Tilix"}, PasteChord::ControlShiftV},
      {{"xfce4-terminal", "Xfce4-terminal"}, PasteChord::ControlShiftV},
      {{"terminator", "Terminator"}, PasteChord::ControlShiftV},
      {{"kgx", "kgx"}, PasteChord::ControlShiftV},
      {{"st-256color", "st-256color"}, PasteChord::ControlShiftV},
      {{"ghostty", "com.mitchellh.ghostty"}, PasteChord::ControlShiftV},
      {{"xterm", "XTerm"}, PasteChord::ShiftInsert},
      {{"xterm", "UXTerm"}, PasteChord::ShiftInsert},
      {{"urxvt", "URxvt"}, PasteChord::ShiftInsert},
      {{"emacs", "Emacs"}, PasteChord::ShiftInsert},
      {{"gedit", "Gedit"}, PasteChord::ControlV},
      {{"Navigator", "firefox-esr"}, PasteChord::ControlV},
      {{"chromium", "Chromium"}, PasteChord::ControlV},
      // A name that only starts like a terminal's is not one.
      {{"stellarium", "Stellarium"}, PasteChord::ControlV},
      {{"", ""}, PasteChord::ControlV},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paste_chord_for(c.window_class), c.chord) << c.window_class.instance << " " << c.window_class.klass;
  }
}

// Unwanted characters are dropped, not replaced, so "a b/c;d-e_f" closes up to "abcd-e_f". When
// nothing is left the token becomes "unknown" instead of an empty string, and a long one is cut to
// its first 64 characters.
TEST(DiagnosticTokenTest, KeepsOnlySafeCharacters) {
  using murla::commands::paste::diagnostic_token;
  EXPECT_EQ(diagnostic_token("AXTextArea"), "AXTextArea");
  EXPECT_EQ(diagnostic_token("a b/c;d-e_f"), "abcd-e_f");
  EXPECT_EQ(diagnostic_token("你好"), "unknown");
  EXPECT_EQ(diagnostic_token(std::string(80, 'x')), std::string(64, 'x'));
}

}  // namespace
