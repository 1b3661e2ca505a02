#pragma once
// Starts murla-workspace-server as a child process on a free loopback port
// with a private data folder, and talks to it over HTTP and WebSocket.

#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace murla::testing {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::string header(std::string_view name) const;
  Json json() const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request on a fresh connection; status 0 when the connection failed or
// closed without an answer.
HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body = "", const Headers& headers = {});
// Raw bytes to the port; whatever comes back until the server closes.
std::string raw_exchange(std::uint16_t port, const std::string& bytes);
// The request line and header fields of a raw request (Host 127.0.0.1).
std::string request_head(const std::string& method, const std::string& target, const Headers& headers = {});
// The status line's code of a raw answer (0 when there is none).
int status_of(const std::string& answer);
// The status answering a request's head that announces a body of
// `content_length` bytes and waits for "100 Continue" before sending it: 100
// when the server admits the request and would read the body (none is sent).
int admission_status(std::uint16_t port, const std::string& method, const std::string& target,
                     std::size_t content_length, const Headers& headers = {});

// The status answering a WebSocket upgrade of the streaming path (101 when it
// was accepted; the connection is then closed).
int upgrade_status(std::uint16_t port, const std::vector<std::string>& protocols, const Headers& headers = {});

// A plain TCP connection to the server's loopback port, from any loopback
// address, for tests of the connection handling itself.
class RawConnection {
 public:
  RawConnection(std::uint16_t port, const std::string& from = "127.0.0.1");
  bool connected() const { return fd_.valid(); }
  // Sends everything; false when the connection failed.
  bool send(std::string_view bytes);
  // What arrives within `wait`, up to the peer's close.
  std::string receive(std::chrono::milliseconds wait);
  // What arrives until the end of an answer's header (or the wait, or the close).
  std::string receive_head(std::chrono::milliseconds wait);
  bool readable(std::chrono::milliseconds wait);
  // Waits until the server closes the connection: true when it did within `wait`.
  bool closed_by_server(std::chrono::milliseconds wait);
  void close() { fd_.reset(); }
  // Closes abortively: the server sees a reset instead of an orderly end.
  void reset();

 private:
  std::string receive_until(std::string_view marker, std::chrono::milliseconds wait);
  UniqueFd fd_;
};

// What /proc says of a process: peak resident memory and the CPU time used.
std::int64_t peak_resident_kib(pid_t pid);
std::chrono::milliseconds cpu_time(pid_t pid);

// The threads of a process: each one's name and its scheduling state ('R'
// while it runs or waits for a core, 'S' while it sleeps, ...).
struct ThreadState {
  std::string name;
  char state = '?';
};
std::vector<ThreadState> threads_of(pid_t pid);
// The names of the process's threads that were running or runnable in more
// than a quarter of `samples` looks taken every 50 ms: threads that work or
// spin, whatever share of a core a loaded machine gives them.
std::vector<std::string> busy_threads(pid_t pid, int samples = 20);

class WsClient {
 public:
  // Opens the streaming path with the offered subprotocols; null when the
  // upgrade was refused.
  static std::unique_ptr<WsClient> connect(std::uint16_t port, const std::vector<std::string>& protocols,
                                           const Headers& headers = {});
  ~WsClient();

  std::string negotiated_protocol() const;
  void send_text(const std::string& text);
  void send_json(const Json& value) { send_text(compact_json(value)); }
  void send_binary(const std::vector<std::uint8_t>& bytes);
  // The next text message as JSON; nullopt when none arrives within the wait
  // or the connection closed.
  std::optional<Json> read_json(std::chrono::milliseconds wait = std::chrono::seconds(20));
  // Messages until one of `type` arrives (inclusive); empty when it never does.
  std::vector<Json> read_until(const std::string& type, std::chrono::milliseconds wait = std::chrono::seconds(20));
  bool closed_by_server() const { return closed_; }

 private:
  WsClient();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool closed_ = false;
};

struct ServerOptions {
  std::string recognizer = "scripted";
  bool admin = true;
  bool create_invite = true;
  bool control = true;
  std::vector<std::string> extra_args;
  std::optional<std::filesystem::path> data_dir;  // a private one when not given
  std::string listen_host = "127.0.0.1";
  // The server's limit of open files (soft and hard), set with prlimit.
  std::optional<int> open_files_limit;
};

class ServerProcess {
 public:
  static constexpr const char* kAdminUser = "admin";
  static constexpr const char* kAdminPassword = "correct horse battery staple";
  static constexpr const char* kControlToken = "control-token-for-tests";

  explicit ServerProcess(ServerOptions options = {});
  // Stops the server if it still runs. A server that did not end cleanly
  // (killed by a signal, a non-zero exit, not ending within ten seconds of
  // SIGTERM, or a sanitizer report on its standard error) fails the test.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::string& invite() const { return invite_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // Stops the server with the signal (SIGTERM unless told); its exit status
  // (-1 when it did not end, 128 + the signal when a signal ended it).
  int stop(int signal = SIGTERM);
  // What was wrong with how the server ended, empty when it ended cleanly or
  // still runs.
  std::string exit_problem() const;
  pid_t pid() const { return pid_; }
  // Everything the server wrote to standard error so far.
  std::string error_output() const;

  HttpReply get(const std::string& target, const Headers& headers = {}) const {
    return http_request(port_, "GET", target, "", headers);
  }
  HttpReply post(const std::string& target, const std::string& body, const Headers& headers = {}) const {
    return http_request(port_, "POST", target, body, headers);
  }
  HttpReply control(const std::string& method, const std::string& what, const Json& body = Json::object()) const;
  HttpReply admin(const std::string& method, const std::string& target, const Json& body = nullptr) const;

  // Enrolls a device with a fresh invite made by the administrator; the token.
  std::string enroll(const std::string& user = "Test Member");
  std::string ticket(const std::string& token) const;

 private:
  TempDir temp_;
  std::filesystem::path data_dir_;
  pid_t pid_ = -1;
  std::optional<int> wait_status_;     // as waitpid gave it; none while running or when it did not end
  std::optional<int> stop_timed_out_;  // the signal it did not end on
  std::uint16_t port_ = 0;
  std::string invite_;
};

// Holds a loopback port a stopped server listened on: a socket bound to it
// that does not listen, so a connection to the port is refused, as to a
// workspace that is down, and no other process (another test's server) can
// take the port while the hold lives. Invalid when the port was taken first.
UniqueFd hold_refusing_port(std::uint16_t port);

Headers bearer(const std::string& token);
Headers basic(const std::string& user, const std::string& password);

// The samples of a WAV file's "data" chunk; empty when there is none.
std::vector<std::uint8_t> wav_pcm(const std::filesystem::path& path);

// 16 kHz mono 16-bit PCM of the phrase, spoken by Festival and resampled by
// sox; empty when either tool is missing.
std::vector<std::uint8_t> spoken_pcm(const std::string& phrase, const std::filesystem::path& folder);

}  // namespace murla::testing
