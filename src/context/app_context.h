#pragma once
// The application context: the frontmost application and its focused
// element, as captured for the insertion target, with its JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace murla::context {

// The application id of Murla's own windows.
inline constexpr std::string_view kOwnApplicationId = "com.murla.desktop";

struct AppContext {
  std::string reason;          // "observer", "voice_trigger", "query" or "probe"
  std::int64_t timestamp = 0;  // capture time, ms since the Unix epoch
  std::string application_id;
  std::uint32_t process_id = 0;
  std::string application_name;
  std::string application_path;
  std::string window_title;  // the application's name; no window title is read
  std::string focused_element_role = "unknown";
  bool has_caret = false;
  bool is_keyboard_focusable = false;
  bool is_enabled = true;
  std::optional<bool> is_read_only;
  // The X window that was active at the capture; 0 when unknown. Insertion
  // brings back exactly this window of a program with several.
  std::uint32_t window_id = 0;

  bool operator==(const AppContext&) const = default;
};

// The twelve keys in their fixed order, then "windowId".
Json to_json(const AppContext& context);

// Reads a context from a JSON object (every key required except
// "isReadOnly", which becomes null when absent, and "windowId", which becomes
// 0; unknown keys ignored) or from an array of the twelve or thirteen values
// in key order. Integers must be integers of
// their exact range, texts strings and flags booleans. The error text says
// which key failed and why.
Result<AppContext> read_app_context(const Json& value);
// The same from JSON text, where a key given twice is refused as well.
Result<AppContext> read_app_context_text(std::string_view text);

// Another application than this one: a process id, a non-blank application
// id, and not exactly the own id.
bool is_external(const AppContext& context);

// nullopt when the context is not external; otherwise the context with its
// executable path and window title emptied, the form the cache keeps.
std::optional<AppContext> sanitize_external_context(AppContext context);

}  // namespace murla::context
