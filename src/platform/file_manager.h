#pragma once
// Showing a file in the desktop's file manager: the file manager's
// org.freedesktop.FileManager1.ShowItems over the session bus, which opens
// the folder with the file selected.

#include <filesystem>

#include "base/result.h"

namespace murla::platform {

// Asks the file manager on the session bus to show `file` selected in its
// folder; the error says why it could not (no bus, no file manager, a
// refusal). Waits at most a few seconds.
Status show_item_in_file_manager(const std::filesystem::path& file);

}  // namespace murla::platform
