#pragma once
// Where an installed copy of Murla keeps its files: the programs in
// PREFIX/bin, the launcher in PREFIX/share/applications and the icon in the
// hicolor theme under PREFIX/share/icons (cmake/Install.cmake). A program is
// an installed copy when the launcher stands beside its bin folder, whatever
// the prefix (/usr, /usr/local, ~/.local); a program in a build tree is not.

#include <filesystem>
#include <optional>
#include <string_view>

namespace murla::platform {

inline constexpr std::string_view kDesktopEntryName = "com.murla.desktop.desktop";
// The icon's name in the icon theme, as the launcher names it.
inline constexpr std::string_view kIconName = "com.murla.desktop";

struct Installation {
  std::filesystem::path executable;        // PREFIX/bin/murla
  std::filesystem::path workspace_server;  // PREFIX/bin/murla-workspace-server
  std::filesystem::path desktop_entry;     // PREFIX/share/applications/com.murla.desktop.desktop
};

// The installation `executable` belongs to, when it is an installed copy: it
// lies in a folder named "bin" and the launcher is a regular file in the
// prefix's share/applications.
std::optional<Installation> installation_of(const std::filesystem::path& executable);

}  // namespace murla::platform
