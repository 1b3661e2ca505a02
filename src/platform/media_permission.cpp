/*
 * Permission queries are answered by the same rule as capture requests, so a microphone query
 * agrees with an audio-only request.
 */
#include "platform/media_permission.h"

#include "platform/origin.h"

namespace murla::platform {

bool allow_user_media(std::string_view window_label, std::string_view page_url, bool audio, bool video) {
  const bool capture_window = window_label == "main" || window_label == "overlay";
  // Audio asked for together with video is refused whole, not cut down to audio.
  return capture_window && is_app_origin(page_url) && audio && !video;
}

std::optional<PermissionAnswer> answer_permission_query(std::string_view window_label, std::string_view page_url,
                                                        std::string_view name) {
  if (name == "microphone") {
    return allow_user_media(window_label, page_url, true, false) ? PermissionAnswer::Granted : PermissionAnswer::Denied;
  }
  if (name == "camera") return PermissionAnswer::Denied;
  return std::nullopt;
}

}  // namespace murla::platform
