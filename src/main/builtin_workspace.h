#pragma once
// The built-in workspace server: Murla's default workspace origin,
// http://127.0.0.1:8765, is the loopback murla-workspace-server. An installed
// Murla that uses that origin starts the server installed beside it when
// nothing answers there yet, and stops it when it ends, so whatever starts
// Murla (the launcher, start at login, the command line) finds its workspace.
// A server already running there (the user unit, scripts/run) is used as it
// is, when it is this user's: one of another account is refused.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/installation.h"

namespace murla::builtin_workspace {

inline constexpr std::string_view kHost = "127.0.0.1";
inline constexpr int kPort = 8765;
inline constexpr std::string_view kAdminUser = "admin";

// "com.murla.desktop-workspace" beside Murla's own data folder: where the
// server keeps its store and the administrator's password ("admin-password").
std::filesystem::path data_dir_for(const std::filesystem::path& app_data_dir);
std::filesystem::path admin_password_file(const std::filesystem::path& workspace_dir);

// Whether something accepts a connection at 127.0.0.1:`port` within `timeout`.
bool port_answers(int port, std::chrono::milliseconds timeout);

// Only programs of this user listen at the built-in address; otherwise the
// text says that another program holds it (see net/loopback_listener.h).
Status check_own_server();

// The administrator's password from the folder's "admin-password" (its first
// line); a missing one is made (24 random characters, file 0600, folder 0700).
Result<std::string> ensure_admin_password(const std::filesystem::path& workspace_dir);
// The same, without making one.
Result<std::string> read_admin_password(const std::filesystem::path& workspace_dir);

// The server's arguments for the built-in origin with its data in `workspace_dir`.
std::vector<std::string> server_arguments(const std::filesystem::path& workspace_dir);

// A program this process started and owns: standard input from /dev/null,
// standard output and error shared with this process, no other descriptor.
// It is sent SIGTERM when this process dies, however it dies, and stop() (or
// the destructor) ends it: SIGTERM, then SIGKILL after `grace`, then reaps it.
class ChildProcess {
 public:
  static Result<std::unique_ptr<ChildProcess>> start(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // False once the program has ended (it is reaped then).
  bool running();
  // Its exit status, once stopped or ended: the status as waitpid gave it.
  std::optional<int> wait_status() const { return status_; }
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::optional<int> status_;
};

// Start-up's step: starts the installed server when `origin` is the built-in
// one, `installed` has the server program and nothing answers at the
// built-in address; null otherwise. What it did, or why it could not, is logged.
std::unique_ptr<ChildProcess> start_for_origin(std::string_view origin,
                                               const std::optional<platform::Installation>& installed,
                                               const std::filesystem::path& app_data_dir);

// Waits until the server answers at the built-in address, up to `timeout`;
// false at once when `server` ends before.
bool wait_until_serving(ChildProcess& server, std::chrono::milliseconds timeout);

}  // namespace murla::builtin_workspace
