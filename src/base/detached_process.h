#pragma once
// Starting another program by name, the way a desktop program hands a folder
// or an address to the user's tools: found through the search path, started
// with an argument vector (no shell), not waited for.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace murla {

// The first executable regular file called `name` in the folders of $PATH
// ("/usr/local/bin:/usr/bin:/bin" when PATH is unset). Empty and relative
// entries are skipped, so the working directory is never searched. A name
// with a "/" is never looked up.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

// Starts the program `name` found on the search path with `args` and returns
// once it has been executed (or failed to be). It is started in a session of
// its own and is not left as this process's child, so it neither becomes a
// zombie nor ends with this process. Fails with the operating system's text
// ("No such file or directory (os error 2)" when the program is not found).
Status start_detached_program(std::string_view name, const std::vector<std::string>& args);

}  // namespace murla
