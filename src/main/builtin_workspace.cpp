/*
 * Runs a workspace server on the loopback port as a child process when the application uses the
 * default origin and nothing answers there yet. start_for_origin probes the port, makes sure a
 * password file exists and forks the server; wait_until_serving then polls until the port answers
 * or the child ends. The returned ChildProcess owns the server: destroying it stops the process. A
 * start that does not happen is logged or silent and gives a null pointer, never an exception of
 * its own.
 */
#include "main/builtin_workspace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "base/base64.h"
#include "base/fs.h"
#include "base/logging.h"
#include "base/os_error.h"
#include "base/unique_fd.h"
#include "commands/backend_origin.h"
#include "net/loopback_listener.h"

extern char** environ;

namespace murla::builtin_workspace {
namespace {

constexpr std::string_view kTarget = "murla";

Result<std::string> first_line_of(const std::filesystem::path& file) {
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return make_error("cannot read " + file.string() + ": " + last_os_error());
  struct stat info {};
  // The check is made on the open descriptor, so the file examined is the very one read below.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return make_error(file.string() + " is not a regular file");
  }
  std::string text;
  std::array<char, 256> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error("cannot read " + file.string() + ": " + last_os_error());
    // The size is tested before appending, so at most 4096 + 256 = 4352 bytes are kept, however
    // large the file is.
    if (n == 0 || text.size() > 4096) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) return make_error(file.string() + " is empty");
  return text;
}

}  // namespace

std::filesystem::path data_dir_for(const std::filesystem::path& app_data_dir) {
  // The folder is a sibling of the application's data, not inside it: data/app gives
  // data/app-workspace.
  return app_data_dir.parent_path() / (app_data_dir.filename().string() + "-workspace");
}

std::filesystem::path admin_password_file(const std::filesystem::path& workspace_dir) {
  return workspace_dir / "admin-password";
}

bool port_answers(int port, std::chrono::milliseconds timeout) {
  // Non-blocking, so that connect returns at once and the poll below limits the wait to the
  // timeout.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd waiting{fd.get(), POLLOUT, 0};
  // Anything but 1 means the timeout passed or poll failed; both count as no answer.
  if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) return false;
  int error = 0;
  socklen_t length = sizeof error;
  // A refused connection also ends the poll, so only SO_ERROR tells success from failure.
  return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

Status check_own_server() { return net::check_own_listener(kHost, kPort); }

Result<std::string> read_admin_password(const std::filesystem::path& workspace_dir) {
  return first_line_of(admin_password_file(workspace_dir));
}

Result<std::string> ensure_admin_password(const std::filesystem::path& workspace_dir) {
  if (auto folder = fs::ensure_private_dir(workspace_dir); !folder) {
    return make_error("cannot prepare " + workspace_dir.string() + ": " + folder.error().text);
  }
  const auto file = admin_password_file(workspace_dir);
  struct stat info {};
  // lstat does not follow links, so even a dangling link counts as present and is then refused by
  // first_line_of. An existing password is reused, never replaced.
  if (::lstat(file.c_str(), &info) == 0) return first_line_of(file);
  // 18 bytes divide evenly by three, so the Base64 text is 24 characters without padding.
  std::array<std::uint8_t, 18> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return make_error("no random source for the administrator password");
  }
  std::string password = encode_base64(random);
  if (auto written = fs::write_private_file(file, password + "\n"); !written) {
    return make_error("cannot write " + file.string() + ": " + written.error().text);
  }
  return password;
}

// The password is passed as a file path because command lines can be seen in process listings.
std::vector<std::string> server_arguments(const std::filesystem::path& workspace_dir) {
  return {"--listen",
          std::string(kHost) + ":" + std::to_string(kPort),
          "--data",
          workspace_dir.string(),
          "--admin-user",
          std::string(kAdminUser),
          "--admin-password-file",
          admin_password_file(workspace_dir).string()};
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args) {
  // Everything the child needs is made before the fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> argv_storage{program.string()};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  // These pointers lead into the strings of argv_storage, which must not change from here until
  // the exec.
  std::vector<char*> argv;
  argv.reserve(argv_storage.size() + 1);
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return make_error("cannot start " + program.string() + ": " + last_os_error());
  if (pid == 0) {
    // The death signal follows the thread that forked; start-up runs on the
    // main thread, which lives as long as the process.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would ever come; a changed
    // parent id reveals that.
    if (::getppid() != parent) ::_exit(127);
    // A signal mask survives both fork and exec, so signals blocked in the parent, SIGTERM among
    // them, would stay blocked in the server.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The server gets an empty standard input. Descriptors from 3 up are closed next, this one
    // included if it was duplicated.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0 && null != STDIN_FILENO) ::dup2(null, STDIN_FILENO);
    ::close_range(3, ~0U, 0);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  // Success means only that the fork worked. A failed exec shows up later as a child that exited
  // with 127.
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
  // Once the child has been reaped its pid may be given to another process, so the stored status
  // ends all further use of it.
  if (status_) return false;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_ || (done < 0 && errno == ECHILD)) {
    // ECHILD means there is no child left to wait for, so its real status is unknown and -1 stands
    // in.
    status_ = done == pid_ ? status : -1;
    return false;
  }
  return true;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  // A child that has ended is never signalled: running() has just confirmed that the pid is still
  // ours.
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // Each round also reaps the child, so a server that obeys SIGTERM ends the wait within about 20
  // ms.
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      // SIGKILL cannot be caught, so this blocking wait is expected to end; only an interrupting
      // signal repeats it.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = status;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::unique_ptr<ChildProcess> start_for_origin(std::string_view origin,
                                               const std::optional<platform::Installation>& installed,
                                               const std::filesystem::path& app_data_dir) {
  if (origin != commands::storage::kDefaultBackendBaseUrl) return nullptr;
  // A second server could not bind the same port, so none is started whoever is answering; the
  // check only selects the log message.
  if (port_answers(kPort, std::chrono::milliseconds(300))) {
    if (auto own = check_own_server(); !own) {
      log::warn(kTarget, "Murla does not use the workspace at {}: {}", origin, own.error().text);
    } else {
      log::info(kTarget, "A workspace server already answers at {}", origin);
    }
    return nullptr;
  }
  if (!installed) return nullptr;
  // Tested here because start() cannot report a program that fails to exec.
  if (::access(installed->workspace_server.c_str(), X_OK) != 0) {
    log::warn(kTarget, "The built-in workspace server {} cannot be run: {}", installed->workspace_server.string(),
              last_os_error());
    return nullptr;
  }
  const auto workspace_dir = data_dir_for(app_data_dir);
  if (auto password = ensure_admin_password(workspace_dir); !password) {
    log::warn(kTarget, "The built-in workspace server was not started: {}", password.error().text);
    return nullptr;
  }
  auto started = ChildProcess::start(installed->workspace_server, server_arguments(workspace_dir));
  if (!started) {
    log::warn(kTarget, "The built-in workspace server was not started: {}", started.error().text);
    return nullptr;
  }
  log::info(kTarget, "Started the built-in workspace server {} (pid {}) for {}", installed->workspace_server.string(),
            (*started)->pid(), origin);
  // Ownership passes to the caller, and the server lives only as long as the caller keeps the
  // object.
  return std::move(*started);
}

bool wait_until_serving(ChildProcess& server, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Looking at the child first ends the wait at once if the server quits, instead of using up
    // the timeout.
    if (!server.running()) return false;
    // The deadline is tested only between rounds, so the last probe and pause can overrun it by
    // about 300 ms.
    if (port_answers(kPort, std::chrono::milliseconds(200))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace murla::builtin_workspace
