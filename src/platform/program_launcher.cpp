#include "platform/program_launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/os_error.h"
#include "base/unique_fd.h"

namespace murla::platform {
namespace {

constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The child starts a grandchild that runs the program and ends at once, so
// the program is adopted by init and never left a zombie of this process.
// The grandchild reports a failed exec through a close-on-exec pipe; an
// empty pipe means the program started.
Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> storage{program.string()};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(last_os_error());
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  const pid_t child = ::fork();
  if (child < 0) return make_error(last_os_error());
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      const int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, STDIN_FILENO);
        ::dup2(devnull, STDOUT_FILENO);
      }
      ::execv(argv[0], argv.data());
      const int error = errno;
      (void)!::write(write_end.get(), &error, sizeof error);
      ::_exit(127);
    }
    if (grandchild < 0) {
      const int error = errno;
      (void)!::write(write_end.get(), &error, sizeof error);
    }
    ::_exit(0);
  }
  write_end.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(read_end.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) return make_error(os_error_text(error));
  return {};
}

class SystemLauncher final : public ProgramLauncher {
 public:
  std::optional<std::filesystem::path> find(std::string_view name) override {
    const char* path = std::getenv("PATH");
    return find_program_in(name, path != nullptr ? std::string_view(path) : kDefaultSearchPath);
  }
  Status start(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    return start_detached(program, args);
  }
};

}  // namespace

std::optional<std::filesystem::path> find_program_in(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t begin = 0;
  while (begin <= search_path.size()) {
    std::size_t end = search_path.find(':', begin);
    if (end == std::string_view::npos) end = search_path.size();
    const std::filesystem::path dir(search_path.substr(begin, end - begin));
    // Relative entries (and the empty one, meaning the working folder) would
    // let the folder the process happens to be in choose the program.
    if (dir.is_absolute()) {
      auto candidate = dir / name;
      if (is_executable_file(candidate)) return candidate;
    }
    begin = end + 1;
  }
  return std::nullopt;
}

ProgramLauncher& system_program_launcher() {
  static SystemLauncher launcher;
  return launcher;
}

}  // namespace murla::platform
