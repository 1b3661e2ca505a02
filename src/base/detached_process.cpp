#include "base/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/os_error.h"
#include "base/unique_fd.h"

extern char** environ;

namespace murla {
namespace {

constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Writes the errno of a failed step to the parent and ends the child. Only
// async-signal-safe calls: this runs between fork and exec.
[[noreturn]] void report_and_exit(int fd, int error_number) {
  [[maybe_unused]] const ssize_t n = ::write(fd, &error_number, sizeof error_number);
  ::_exit(127);
}

}  // namespace

std::optional<std::filesystem::path> find_program_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* env = std::getenv("PATH");
  const std::string_view search = env != nullptr ? env : kDefaultSearchPath;
  std::size_t start = 0;
  while (start <= search.size()) {
    const std::size_t end = std::min(search.find(':', start), search.size());
    const std::string_view folder = search.substr(start, end - start);
    if (!folder.empty() && folder.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

Status start_detached_program(std::string_view name, const std::vector<std::string>& args) {
  const auto program = find_program_on_path(name);
  if (!program) return make_error(os_error_text(ENOENT));

  // Everything the children need is prepared before fork.
  std::vector<std::string> storage{program->string()};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(last_os_error());
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  const pid_t intermediate = ::fork();
  if (intermediate < 0) return make_error(last_os_error());
  if (intermediate == 0) {
    // The intermediate child starts the program and ends at once, so the
    // program is handed to init and reaped there.
    const pid_t grandchild = ::fork();
    if (grandchild < 0) report_and_exit(write_end.get(), errno);
    if (grandchild > 0) ::_exit(0);
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv.data(), environ);
    report_and_exit(write_end.get(), errno);
  }
  write_end.reset();
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes without data when exec succeeded (close-on-exec).
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(read_end.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) return make_error(os_error_text(child_errno));
  return {};
}

}  // namespace murla
