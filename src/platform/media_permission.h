#pragma once
// Which pages may capture audio: the app's own pages in the main window and
// the overlay, for audio only. Everything else (other windows, other
// origins, cameras and screen capture) is refused.

#include <optional>
#include <string_view>

namespace murla::platform {

// Whether a page at `page_url` in the window `window_label` may open the
// capture it asks for.
bool allow_user_media(std::string_view window_label, std::string_view page_url, bool audio, bool video);

enum class PermissionAnswer { Granted, Denied };

// The answer to a page's permission query for `name`: "microphone" is granted
// exactly where `allow_user_media` allows audio, "camera" is always denied;
// nullopt leaves any other name to the web view's default.
std::optional<PermissionAnswer> answer_permission_query(std::string_view window_label, std::string_view page_url,
                                                        std::string_view name);

}  // namespace murla::platform
