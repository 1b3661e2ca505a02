#pragma once
// Hand-over from a disk image: a copy started from a mounted image starts the
// installed copy instead and ends.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murla::handover {

struct Paths {
  std::filesystem::path installed_app = "/Applications/Murla.app";
  std::filesystem::path volumes = "/Volumes";
  std::filesystem::path pgrep = "/usr/bin/pgrep";
  std::filesystem::path open = "/usr/bin/open";
};

inline constexpr const char* kInstalledProcessPattern = "^/Applications/Murla.app/Contents/MacOS/murla( --minimized)?$";

// Starts programs by absolute path with an argument vector (no shell),
// inheriting the standard streams.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs and waits: the exit status, or nullopt when it could not be started
  // or did not exit normally.
  virtual std::optional<int> run_and_wait(const std::filesystem::path& program,
                                          const std::vector<std::string>& args) = 0;
  // Starts without waiting: false when it could not be started.
  virtual bool spawn(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;
};

class PosixProcessRunner final : public ProcessRunner {
 public:
  std::optional<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args) override;
  bool spawn(const std::filesystem::path& program, const std::vector<std::string>& args) override;
};

// True when `path` begins with the components of `prefix` ("/VolumesX/..."
// does not begin with "/Volumes").
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix);

// Returns true when the installed copy was started and this process should
// end. `executable` is the running executable's path, when known.
bool hand_over_from_disk_image(const std::optional<std::filesystem::path>& executable, const Paths& paths,
                               ProcessRunner& runner);

// The running executable's path (/proc/self/exe), when it can be read.
std::optional<std::filesystem::path> current_executable();

}  // namespace murla::handover
