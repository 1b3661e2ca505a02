#pragma once
// Starting another program by an argument vector: never through a shell,
// the program found on the search path by its plain name, not waited for.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace murla::platform {

class ProgramLauncher {
 public:
  virtual ~ProgramLauncher() = default;
  // The executable named `name` in a directory of $PATH (absolute entries
  // only); nullopt when there is none. A name with a "/" is never looked up.
  virtual std::optional<std::filesystem::path> find(std::string_view name) = 0;
  // Starts the program with these arguments (argv[1] on). The program runs
  // on by itself; the error is the system's reason when it could not start.
  virtual Status start(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;
};

// The real one: posix search path, a detached child reaped at once.
ProgramLauncher& system_program_launcher();

// The search itself, over a given PATH value.
std::optional<std::filesystem::path> find_program_in(std::string_view name, std::string_view search_path);

}  // namespace murla::platform
