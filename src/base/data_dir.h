#pragma once
#include <filesystem>

namespace murla {

inline constexpr const char* kAppIdentifier = "com.murla.desktop";

// The folder of everything the application keeps on disk: $XDG_DATA_HOME
// (when it is an absolute path), else ~/.local/share, joined with
// "com.murla.desktop"; "./com.murla.desktop" when no home folder is known.
// Does not create it.
std::filesystem::path application_data_dir();

}  // namespace murla
