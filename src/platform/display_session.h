#pragma once
// The display session Murla starts in. Murla works on X11: on a Wayland
// session it runs on XWayland, where the trigger key and text insertion
// reach X11 applications only.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace murla::platform {

// Whether the session is a Wayland one: WAYLAND_DISPLAY is set, or
// XDG_SESSION_TYPE is "wayland".
bool wayland_session();

// The X display of this user's XWayland: ":N" for the lowest N whose socket
// "XN" in `socket_folder` (/tmp/.X11-unix) is a socket that belongs to `uid`.
std::optional<std::string> xwayland_display(const std::filesystem::path& socket_folder, uid_t uid);

}  // namespace murla::platform
