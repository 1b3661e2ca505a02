#pragma once
// The insertion commands: paste the final text into the captured target,
// put text on the clipboard, and a one-shot diagnostic capture of the
// focused element.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "bridge/command.h"
#include "context/app_context.h"
#include "inject/inject.h"

namespace murla::context {
class ContextDetector;
}
namespace murla::window {
class WindowState;
}

namespace murla::commands::paste {

// The ASCII letters, digits, "-" and "_" of the value, at most 64 of them;
// "unknown" when none remain.
std::string diagnostic_token(std::string_view value);

// Hides the overlay, inserts the text into the target (the argument, else
// the cached external application) and, when that fails, leaves the text on
// the clipboard and shows it on the overlay's fallback card.
inject::InjectResult paste_text(platform::App& app, window::WindowState& windows,
                                murla::context::ContextDetector& detector, platform::TextInsertion& desktop,
                                const std::string& text, const std::optional<murla::context::AppContext>& target);

// The frontmost element's facts with a verdict; offered to the target cache.
Json probe_result(murla::context::ContextDetector& detector);

}  // namespace murla::commands::paste

namespace murla::commands::paste::ops {

bridge::CommandOutcome paste_text(bridge::CommandCall& call);
bridge::CommandOutcome copy_text(bridge::CommandCall& call);
bridge::CommandOutcome get_probe_result(bridge::CommandCall& call);

}  // namespace murla::commands::paste::ops
