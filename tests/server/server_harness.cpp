// The tests' client side of the workspace server (the one test file that
// includes Boost.Beast) and the child-process harness.
#include "tests/server/server_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "base/base64.h"

// Lets tests drive a server process over loopback and look at it from outside. A ServerProcess
// writes its secrets, spawns the server on a port the kernel picks, learns that port from the
// child's standard output and stops and judges the child when destroyed. Requests take one of
// three routes: whole HTTP exchanges through Beast, hand-made bytes over plain sockets for odd or
// half-finished requests, and a WebSocket client that keeps its read state between calls.
// Transport failures come back as status 0, false, null or empty values instead of exceptions. The
// rest reads /proc for memory, CPU time and thread states, and makes PCM audio for transcription.
extern char** environ;

namespace murla::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char above 127 can have.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Lowers just the wanted name, because http_request has already stored the keys in lower case. For
// a repeated header the first value wins, and an absent header looks the same as an empty one.
std::string HttpReply::header(std::string_view name) const {
  const std::string wanted = lower(std::string(name));
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return {};
}

// A body that does not parse gives a null Json, so a caller cannot tell it from the literal null.
Json HttpReply::json() const {
  auto parsed = parse_json(body);
  return parsed ? *parsed : Json();
}

// Sends one request on a fresh connection and reads the whole answer. Status 0 means no complete
// answer arrived: the connect, the write or the read failed. The headers and body are filled in
// after the read has succeeded, so a reply is never half filled by a broken read.
HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body, const Headers& headers) {
  HttpReply reply;
  try {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req(http::string_to_verb(method), target, 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    // set() replaces a field of the same name, so a caller can override Host, and of two entries
    // with one name the later wins.
    for (const auto& [name, value] : headers) req.set(name, value);
    req.body() = body;
    // An empty POST still needs "Content-Length: 0", which prepare_payload adds; an empty GET goes
    // out without a length.
    if (!body.empty() || method == "POST") req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raises Beast's much smaller default limit to 256 MiB, so that large answers do not end as a
    // read error and status 0.
    parser.body_limit(std::uint64_t{256} * 1024 * 1024);
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec) return reply;
    const auto& res = parser.get();
    reply.status = static_cast<int>(res.result_int());
    for (const auto& field : res)
      reply.headers.emplace_back(lower(std::string(field.name_string())), std::string(field.value()));
    reply.body = res.body();
  } catch (const std::exception&) {
    reply.status = 0;
  }
  return reply;
}

// Sends the bytes exactly as given, malformed or not, and collects the answer until the server
// closes the connection. The request should therefore be one after which the server closes, as a
// kept-alive connection would keep this reading. What arrived before an error is still returned.
std::string raw_exchange(std::uint16_t port, const std::string& bytes) {
  std::string out;
  try {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket, asio::buffer(bytes));
    beast::error_code ec;
    char chunk[4096];
    while (true) {
      const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
      if (ec) break;
      out.append(chunk, n);
    }
  } catch (const std::exception&) {
  }
  return out;
}

RawConnection::RawConnection(std::uint16_t port, const std::string& from) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1) return;
  // The local port is left at 0, so the kernel picks a free one and just the address is fixed.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) return;
  fd_ = std::move(fd);
}

// Binds the port but never listens on it, so a connect to it is refused for as long as the caller
// keeps the returned descriptor. An invalid descriptor means the port could not be taken.
UniqueFd hold_refusing_port(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  // The stopped server's connections may still linger in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return UniqueFd();
  return fd;
}

// Loops because a send may take just part of the bytes. MSG_NOSIGNAL turns a write to a closed
// connection into a false result; otherwise SIGPIPE could end the whole test program.
bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty() && fd_.valid()) {
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd_.valid();
}

void RawConnection::reset() {
  if (!fd_.valid()) return;
  // Linger switched on with a time of zero makes the close send a reset instead of the normal FIN,
  // so the server sees an aborted connection.
  const linger abortive{1, 0};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  fd_.reset();
}

// True also when the peer has closed or the connection has failed, since poll reports those too.
// The recv that follows tells data from an end.
bool RawConnection::readable(std::chrono::milliseconds wait) {
  if (!fd_.valid()) return false;
  pollfd p{fd_.get(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

// With an empty marker there is nothing to stop at, so this collects until the connection ends or
// the whole wait has passed.
std::string RawConnection::receive(std::chrono::milliseconds wait) { return receive_until({}, wait); }

std::string RawConnection::receive_head(std::chrono::milliseconds wait) { return receive_until("\r\n\r\n", wait); }

// The wait covers the whole call, not each read: the time left is worked out again before every
// poll. The result may hold bytes beyond the marker, because a chunk is appended whole, and it may
// lack the marker if time ran out or the connection ended.
std::string RawConnection::receive_until(std::string_view marker, std::chrono::milliseconds wait) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (fd_.valid() && (marker.empty() || out.find(marker) == std::string::npos)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readable(left)) break;
    char chunk[16384];
    const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

// Reads and throws away whatever still arrives until the connection ends, so pending answer bytes
// do not hide the close. A reset counts as closed too. A connection that was never made gives
// false.
bool RawConnection::closed_by_server(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (fd_.valid()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readable(left)) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n <= 0) return true;
  }
  return false;
}

namespace {
// The value of one "Name:   value kB" line of /proc/PID/status.
std::int64_t status_kib(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon keeps a longer field name with the same start from matching. stoll skips the
    // blanks before the number and stops at the unit.
    if (line.starts_with(name + ":")) return std::stoll(line.substr(name.size() + 1));
  }
  return -1;
}
}  // namespace

// VmHWM is the highest resident set size the process has reached, so it does not fall when memory
// is given back. The result is -1 if the line cannot be found.
std::int64_t peak_resident_kib(pid_t pid) { return status_kib(pid, "VmHWM"); }

std::chrono::milliseconds cpu_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the parenthesised command name; utime and stime are the
  // 14th and 15th of the line.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::vector<std::string> fields((std::istream_iterator<std::string>(rest)), std::istream_iterator<std::string>());
  // Index 12 is read below, so at least 13 fields must be there.
  if (fields.size() < 13) return std::chrono::milliseconds(-1);
  const long ticks = ::sysconf(_SC_CLK_TCK);
  // The split starts at field 3 of the line, the state, so fields 14 and 15 sit at indexes 11 and
  // 12. With 100 ticks a second, 150 user and 50 system ticks make 200 * 1000 / 100 = 2000 ms.
  const long long used = std::stoll(fields[11]) + std::stoll(fields[12]);
  return std::chrono::milliseconds(used * 1000 / ticks);
}

// Reads the name and state of each thread from its stat file. If the process cannot be listed, the
// error code overload gives an empty list.
std::vector<ThreadState> threads_of(pid_t pid) {
  std::vector<ThreadState> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A thread name may itself hold blanks or parentheses, so it runs from the first "(" to the
    // last ")". In "12 (a) b) S 1" the name is "a) b" and the state, two places after the last
    // parenthesis, is S.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    // A thread that ended between the listing and the read leaves no usable text and is skipped.
    if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size()) continue;
    out.push_back(ThreadState{text.substr(open + 1, close - open - 1), text[close + 2]});
  }
  return out;
}

// Samples the thread states every 50 ms and names those found running in more than a quarter of
// the samples. Counts are kept by name, so threads that share a name add up. The names come back
// sorted.
std::vector<std::string> busy_threads(pid_t pid, int samples) {
  std::map<std::string, int> running;
  for (int i = 0; i < samples; ++i) {
    for (const ThreadState& thread : threads_of(pid)) {
      if (thread.state == 'R') ++running[thread.name];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<std::string> busy;
  for (const auto& [name, count] : running) {
    // With 20 samples a count of 5 is not enough (20 > 20 is false), while 6 is (24 > 20).
    if (count * 4 > samples) busy.push_back(name);
  }
  return busy;
}

// State that must outlive a single read_json call, because a read may stay pending across calls.
// ioc stands before ws so that the stream is built on a living context and destroyed ahead of it.
struct WsClient::Impl {
  asio::io_context ioc;
  beast::websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;
  std::string protocol;
  bool reading = false;
  bool done = false;
  beast::error_code result;
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}
// Closes the TCP socket directly, without a WebSocket closing handshake, so the server sees the
// client vanish.
WsClient::~WsClient() {
  if (!impl_) return;
  beast::error_code ec;
  beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

namespace {
std::string joined(const std::vector<std::string>& protocols) {
  std::string offered;
  for (const std::string& p : protocols) offered += (offered.empty() ? "" : ", ") + p;
  return offered;
}
}  // namespace

// Builds the head for raw connections. It adds no length or connection headers of its own, so the
// caller must pass those the request needs.
std::string request_head(const std::string& method, const std::string& target, const Headers& headers) {
  std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) head.append(name).append(": ").append(value).append("\r\n");
  return head + "\r\n";
}

// In "HTTP/1.1 404 Not Found" the status is the three characters from offset 9. An empty or
// cut-off answer gives 0.
int status_of(const std::string& answer) {
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

// Announces a body of content_length bytes but never sends it, so a test can ask about huge
// uploads cheaply. With "Expect: 100-continue" the server answers the head alone: 100 when it
// wants the body, or its final refusal.
int admission_status(std::uint16_t port, const std::string& method, const std::string& target,
                     std::size_t content_length, const Headers& headers) {
  Headers all = headers;
  all.emplace_back("Content-Length", std::to_string(content_length));
  all.emplace_back("Expect", "100-continue");
  RawConnection connection(port);
  if (!connection.send(request_head(method, target, all))) return 0;
  return status_of(connection.receive_head(std::chrono::seconds(10)));
}

// Tries the WebSocket upgrade as a plain HTTP request to get the status, which WsClient::connect
// does not pass on. An accepted upgrade gives 101. The key can be constant because the accept
// header in the answer is not checked here.
int upgrade_status(std::uint16_t port, const std::vector<std::string>& protocols, const Headers& headers) {
  Headers all{{"Connection", "Upgrade"},
              {"Upgrade", "websocket"},
              {"Sec-WebSocket-Version", "13"},
              {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  if (!protocols.empty()) all.emplace_back("Sec-WebSocket-Protocol", joined(protocols));
  // Added last so that the caller's values win: http_request replaces earlier fields of the same
  // name, which lets a test send, say, another Sec-WebSocket-Version.
  all.insert(all.end(), headers.begin(), headers.end());
  return http_request(port, "GET", "/api/v1/transcription/stream", "", all).status;
}

// Returns null both when the TCP connect fails and when the server refuses the handshake.
std::unique_ptr<WsClient> WsClient::connect(std::uint16_t port, const std::vector<std::string>& protocols,
                                            const Headers& headers) {
  std::unique_ptr<WsClient> client(new WsClient());
  auto& ws = client->impl_->ws;
  try {
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const std::string offered = joined(protocols);
    // The lambda holds its own copies, as the stream keeps it as an option after this function has
    // returned.
    ws.set_option(beast::websocket::stream_base::decorator([offered, headers](beast::websocket::request_type& req) {
      if (!offered.empty()) req.set(http::field::sec_websocket_protocol, offered);
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    beast::websocket::response_type res;
    beast::error_code ec;
    ws.handshake(res, "127.0.0.1:" + std::to_string(port), "/api/v1/transcription/stream", ec);
    if (ec) return nullptr;
    // The subprotocol the server chose from those offered, or empty if its answer named none.
    client->impl_->protocol = std::string(res[http::field::sec_websocket_protocol]);
  } catch (const std::exception&) {
    return nullptr;
  }
  return client;
}

std::string WsClient::negotiated_protocol() const { return impl_->protocol; }

// A write error is not reported here.
void WsClient::send_text(const std::string& text) {
  impl_->ws.text(true);
  beast::error_code ec;
  impl_->ws.write(asio::buffer(text), ec);
}

void WsClient::send_binary(const std::vector<std::uint8_t>& bytes) {
  impl_->ws.binary(true);
  beast::error_code ec;
  impl_->ws.write(asio::buffer(bytes), ec);
}

// Returns the next message, or nothing when the wait runs out or the connection has ended; closed_
// tells the two apart. A message that is not JSON comes back as the string "<not json>", so it is
// not mistaken for a timeout.
std::optional<Json> WsClient::read_json(std::chrono::milliseconds wait) {
  if (closed_) return std::nullopt;
  // A read that outlives the wait stays pending for the next call: cancelling
  // it would leave the WebSocket stream unusable.
  if (!impl_->reading) {
    impl_->reading = true;
    impl_->done = false;
    // Drops the previous message, as async_read appends to the buffer. This is done just before a
    // new read starts, because a pending one may already have put part of a message there.
    impl_->buffer.consume(impl_->buffer.size());
    impl_->ws.async_read(impl_->buffer, [impl = impl_.get()](beast::error_code ec, std::size_t) {
      impl->done = true;
      impl->result = ec;
    });
  }
  // The context counts as stopped once it has run out of work, and run_for would then return at
  // once without restart().
  impl_->ioc.restart();
  impl_->ioc.run_for(wait);
  if (!impl_->done) return std::nullopt;
  impl_->reading = false;
  if (impl_->result) {
    closed_ = true;
    return std::nullopt;
  }
  const auto data = impl_->buffer.cdata();
  auto parsed = parse_json(std::string_view(static_cast<const char*>(data.data()), data.size()));
  if (!parsed) return Json("<not json>");
  return *parsed;
}

// Collects messages up to and including the first of the given type. The wait applies to each
// message, not to the whole call. If the type never comes, the messages gathered so far are
// dropped and the result is empty.
std::vector<Json> WsClient::read_until(const std::string& type, std::chrono::milliseconds wait) {
  std::vector<Json> out;
  while (auto message = read_json(wait)) {
    out.push_back(*message);
    if (message->is_object() && message->value("type", "") == type) return out;
  }
  return {};
}

// Starts the server and waits for its announcement. It does not throw when the spawn fails or no
// announcement comes; port_ is then simply not set here.
ServerProcess::ServerProcess(ServerOptions options) {
  data_dir_ = options.data_dir.value_or(temp_ / "data");
  {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the server starts.
    std::ofstream(temp_ / "admin-password") << kAdminPassword << "\n";
    std::ofstream(temp_ / "control-token") << kControlToken;
  }
  // The server refuses secret files that other users may read.
  for (const char* secret : {"admin-password", "control-token"}) {
    std::filesystem::permissions(temp_ / secret,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  std::vector<std::string> args;
  if (options.open_files_limit) {
    // prlimit sets the soft and hard limits and then executes the server in its own place, so pid_
    // is still the server's process. The full path is needed because posix_spawn does not search
    // PATH.
    args = {"/usr/bin/prlimit",
            "--nofile=" + std::to_string(*options.open_files_limit) + ":" + std::to_string(*options.open_files_limit),
            "--"};
  }
  // Port 0 lets the kernel pick a free port, so tests running side by side do not collide. The
  // real number is read from the announcement.
  args.insert(args.end(), {MURLA_SERVER_BINARY, "--listen", options.listen_host + ":0", "--data", data_dir_.string(),
                           "--recognizer", options.recognizer, "--threads", "2"});
  if (options.admin) {
    args.insert(args.end(), {"--admin-user", kAdminUser, "--admin-password-file", (temp_ / "admin-password").string()});
  }
  if (options.create_invite) args.emplace_back("--create-invite");
  if (options.control) args.insert(args.end(), {"--control-token-file", (temp_ / "control-token").string()});
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

  int out_pipe[2];
  if (::pipe(out_pipe) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  const std::string err_path = (temp_ / "stderr.log").string();
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // These pointers refer to the strings in args, which must not change from here until the spawn.
  // The list has to end with a null pointer.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Returns an error number instead of setting errno. The child inherits this process's
  // environment.
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(out_pipe[0]);
    return;
  }
  // Read the announcement lines (with a bound, so a broken server cannot
  // hang the test).
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // With --create-invite the server prints an invite line besides the listening line, and both are
  // needed.
  const std::size_t wanted_lines = options.create_invite ? 2 : 1;
  while (std::count(text.begin(), text.end(), '\n') < static_cast<long>(wanted_lines) &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_pipe[0], POLLIN, 0};
    // Short polls let the loop look at the deadline again even if the server prints nothing.
    if (::poll(&p, 1, 200) <= 0) continue;
    char chunk[512];
    const ssize_t n = ::read(out_pipe[0], chunk, sizeof chunk);
    // The parent has closed its own write end, so a server that exits early shows up here as the
    // end of the pipe instead of a 60 second wait.
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string prefix = "listening on http://" + options.listen_host + ":";
    if (line.starts_with(prefix)) port_ = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
    if (line.starts_with("invite ")) invite_ = line.substr(7);
  }
}

// Stops the server if the test has not done so, then fails the running test if it ended badly, so
// that crashes and sanitizer reports do not go unnoticed.
ServerProcess::~ServerProcess() {
  stop();
  const std::string problem = exit_problem();
  if (!problem.empty()) ADD_FAILURE() << "murla-workspace-server " << problem;
}

// Sends the signal and returns the exit status, or 128 plus the signal number if a signal ended
// the process: SIGKILL, 9, gives 137. After 200 polls of 50 ms, ten seconds, it kills the process
// and returns -1.
int ServerProcess::stop(int signal) {
  // Makes a repeated call harmless by answering from the stored status. It also keeps kill() away
  // from 0 and -1, which address a process group and every reachable process.
  if (pid_ <= 0) {
    if (!wait_status_) return -1;
    return WIFEXITED(*wait_status_) ? WEXITSTATUS(*wait_status_) : 128 + WTERMSIG(*wait_status_);
  }
  ::kill(pid_, signal);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      wait_status_ = status;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::usleep(50000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // wait_status_ stays empty on this path, so exit_problem reports the timeout and not the SIGKILL
  // sent from here.
  stop_timed_out_ = signal;
  return -1;
}

// Returns an empty string for a clean end. A sanitizer report on standard error counts as a
// problem even when the exit status is 0.
std::string ServerProcess::exit_problem() const {
  std::string problem;
  if (stop_timed_out_) {
    problem = std::string("did not end within ten seconds of SIG") + sigabbrev_np(*stop_timed_out_);
  } else if (wait_status_ && WIFSIGNALED(*wait_status_)) {
    problem = "was killed by signal " + std::to_string(WTERMSIG(*wait_status_)) + " (" +
              strsignal(WTERMSIG(*wait_status_)) + ")";
  } else if (wait_status_ && WIFEXITED(*wait_status_) && WEXITSTATUS(*wait_status_) != 0) {
    problem = "exited with status " + std::to_string(WEXITSTATUS(*wait_status_));
  }
  const std::string log = error_output();
  for (const char* report :
       {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer"}) {
    const auto at = log.find(report);
    if (at == std::string::npos) continue;
    problem += (problem.empty() ? "" : "; ") + std::string("reported on its standard error:\n") +
               log.substr(at > 200 ? at - 200 : 0, 4000);
    break;
  }
  return problem;
}

std::string ServerProcess::error_output() const {
  std::ifstream in(temp_ / "stderr.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

HttpReply ServerProcess::control(const std::string& method, const std::string& what, const Json& body) const {
  return http_request(port_, method, "/__control/" + what, compact_json(body),
                      {{"X-Murla-Control-Token", kControlToken}, {"Content-Type", "application/json"}});
}

// A null body is sent as an empty one, not as JSON text. The credentials match a server started
// with options.admin.
HttpReply ServerProcess::admin(const std::string& method, const std::string& target, const Json& body) const {
  return http_request(port_, method, target, body.is_null() ? "" : compact_json(body),
                      basic(kAdminUser, kAdminPassword));
}

// Gets a device token the way a real client would: the administrator creates an invite for one
// use, and its code is exchanged for the token. It therefore needs a server with the admin
// account.
std::string ServerProcess::enroll(const std::string& user) {
  const HttpReply invite =
      admin("POST", "/api/v1/admin/invites", Json{{"label", "test"}, {"expires_in_seconds", 3600}, {"max_uses", 1}});
  const Json body{{"invite_code", invite.json().value("code", "")},
                  {"user_name", user},
                  {"device_label", "test device"},
                  {"client_version", "0.0.77"}};
  return post("/api/v1/enrollment/exchange", compact_json(body)).json().value("token", "");
}

// Trades the device token for a stream ticket.
std::string ServerProcess::ticket(const std::string& token) const {
  return post("/api/v1/workspace/stream-ticket", "", bearer(token)).json().value("ticket", "");
}

Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

Headers basic(const std::string& user, const std::string& password) {
  const std::string pair = user + ":" + password;
  return {{"Authorization",
           "Basic " + encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()))}};
}

// Speaks the phrase with text2wave and converts it with sox to 16 kHz, mono, 16-bit samples. The
// result is empty if either tool is missing or fails. The phrase travels in a file, so quotes in
// it cannot upset the shell command, but the folder's path must not hold a single quote.
std::vector<std::uint8_t> spoken_pcm(const std::string& phrase, const std::filesystem::path& folder) {
  const auto text = folder / "phrase.txt";
  const auto voice = folder / "voice.wav";
  const auto wav = folder / "speech16k.wav";
  std::ofstream(text) << phrase << "\n";
  const std::string command = "text2wave -o '" + voice.string() + "' '" + text.string() + "' >/dev/null 2>&1 && sox '" +
                              voice.string() + "' -r 16000 -c 1 -b 16 '" + wav.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return wav_pcm(wav);
}

std::vector<std::uint8_t> wav_pcm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Find the "data" chunk of the RIFF file.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4);
    // The size is little-endian. The top byte is widened to unsigned first, so that shifting it by
    // 24 cannot run into the sign bit of an int.
    const std::uint32_t size =
        bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | static_cast<std::uint32_t>(bytes[at + 7]) << 24;
    if (id == "data") {
      // Cuts the samples at the end of the file if the header announces more than there is.
      const std::size_t end = std::min(bytes.size(), at + 8 + size);
      return std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at) + 8,
                                       bytes.begin() + static_cast<long>(end));
    }
    // Chunks are padded to an even length, and the padding byte is not counted in the size.
    at += 8 + size + (size & 1);
  }
  return {};
}

}  // namespace murla::testing
