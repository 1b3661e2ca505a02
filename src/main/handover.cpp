/*
 * Starts other programs and uses that to pass control from a copy on a mounted image to the
 * installed one. The decision takes its paths and its process runner as parameters, while the
 * POSIX runner supplies real processes through one shared spawn helper.
 */
#include "main/handover.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>

extern char** environ;

namespace murla::handover {
namespace {

std::optional<pid_t> spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> storage;
  // The pointers in argv refer into these strings, so both vectors must stay alive and unchanged
  // until the spawn call returns.
  storage.reserve(args.size() + 1);
  storage.push_back(program.string());
  for (const auto& a : args) storage.push_back(a);
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& s : storage) argv.push_back(s.data());
  // The argument vector must end with a null pointer.
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<int> PosixProcessRunner::run_and_wait(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args) {
  const auto pid = spawn_process(program, args);
  if (!pid) return std::nullopt;
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR repeats it.
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // A child ended by a signal has no exit status.
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

bool PosixProcessRunner::spawn(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // The child is not waited for: it outlives this process.
  return spawn_process(program, args).has_value();
}

bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    // "/Volumes/A/b" passes against "/Volumes"; a path shorter than the prefix fails at its end.
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

bool hand_over_from_disk_image(const std::optional<std::filesystem::path>& executable, const Paths& paths,
                               ProcessRunner& runner) {
  if (!executable) return false;
  std::error_code ec;
  // The link itself is examined, so a dangling link still counts as present.
  const auto status = std::filesystem::symlink_status(paths.installed_app, ec);
  if (ec || !std::filesystem::exists(status)) return false;
  if (!starts_with_components(*executable, paths.volumes)) return false;

  const auto running = runner.run_and_wait(paths.pgrep, {"-f", kInstalledProcessPattern});
  std::vector<std::string> open_args;
  // Exit status 0 means pgrep found a match; otherwise, even if pgrep could not run, "-n" requests
  // a new instance.
  if (!(running && *running == 0)) open_args.emplace_back("-n");
  open_args.push_back(paths.installed_app.string());
  return runner.spawn(paths.open, open_args);
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace murla::handover
