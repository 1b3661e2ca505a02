#pragma once
#include <filesystem>
#include <string_view>

namespace murla {

inline constexpr const char* kAppIdentifier = "com.murla.desktop";

// The folder of everything the application keeps on disk: $XDG_DATA_HOME
// (when it is an absolute path), else ~/.local/share, joined with
// "com.murla.desktop"; "./com.murla.desktop" when no home folder is known.
// Does not create it. Start-up calls it once and shares the answer as a
// DataFolder; everything else takes the folder from there.
std::filesystem::path application_data_dir();

// The data folder as start-up computed it: the shared state through which
// commands find the files they keep.
struct DataFolder {
  static constexpr std::string_view kStateTypeName = "murla::DataFolder";
  std::filesystem::path path;
};

}  // namespace murla
