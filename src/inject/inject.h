#pragma once
// Text insertion into another application: directly into its focused text
// element over the accessibility bus when that element is likely editable,
// otherwise through the clipboard and a synthetic paste keystroke after the
// target was brought to the front. The inserted text is never logged; only
// its length in bytes appears in a result's detail.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "context/app_context.h"
#include "platform/text_insertion.h"

namespace murla::platform {
class App;
}

namespace murla::inject {

// The outcome of one insertion; to_json writes the five keys in order.
struct InjectResult {
  bool ok = false;
  std::string strategy;  // "accessibility_selected_text", "command_v" or "clipboard"
  std::optional<std::string> reason;
  std::string detail;
  bool uncertain = false;
  friend bool operator==(const InjectResult&, const InjectResult&) = default;
};
Json to_json(const InjectResult& result);

// An application id that never gets direct insertion, and one that is never
// judged editable by the fallback rules.
inline constexpr std::string_view kPasteOnlyApplicationId = "com.openai.codex";
inline constexpr std::string_view kFileBrowserApplicationId = "com.apple.finder";
// How a password field is reported by the context capture.
inline constexpr std::string_view kSecureTextRole = "AXSecureTextField";

// The target may receive an insertion at all.
bool should_attempt_paste(const context::AppContext& target);
// The focused element is likely editable.
bool is_likely_editable_pub(const context::AppContext& target);

// The desktop the insertion works on, as shared state of the application.
class TextInserter {
 public:
  static constexpr std::string_view kStateTypeName = "murla::inject::TextInserter";
  explicit TextInserter(std::shared_ptr<platform::TextInsertion> desktop) : desktop_(std::move(desktop)) {}
  platform::TextInsertion& desktop() const { return *desktop_; }

 private:
  std::shared_ptr<platform::TextInsertion> desktop_;
};

}  // namespace murla::inject

namespace murla::inject::macos {

// Inserts the text into the target (see the file comment).
InjectResult inject_text(const std::string& text, const std::optional<context::AppContext>& target, platform::App& app,
                         platform::TextInsertion& desktop);

// Brings the target's window back to the front when another application or
// window is there, or when that window cannot take keys (unmapped, without
// the focus); the error is the activation error code.
Status restore_target(const std::optional<context::AppContext>& target, platform::App& app,
                      platform::TextInsertion& desktop);

// The frontmost application; (0, "") when there is none.
platform::FrontmostIdentity current_frontmost_identity(platform::TextInsertion& desktop);

// Puts the text on the clipboard; "nspasteboard_write_failed" when refused.
Status copy_text(platform::App& app, const std::string& text);

}  // namespace murla::inject::macos
