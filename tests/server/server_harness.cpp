// The tests' client side of the workspace server (the one test file that
// includes Boost.Beast) and the child-process harness.
#include "tests/server/server_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/base64.h"

extern char** environ;

namespace murla::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string HttpReply::header(std::string_view name) const {
  const std::string wanted = lower(std::string(name));
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return {};
}

Json HttpReply::json() const {
  auto parsed = parse_json(body);
  return parsed ? *parsed : Json();
}

HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body, const Headers& headers) {
  HttpReply reply;
  try {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req(http::string_to_verb(method), target, 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [name, value] : headers) req.set(name, value);
    req.body() = body;
    if (!body.empty() || method == "POST") req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec) return reply;
    const auto& res = parser.get();
    reply.status = static_cast<int>(res.result_int());
    for (const auto& field : res) reply.headers.emplace_back(lower(std::string(field.name_string())), std::string(field.value()));
    reply.body = res.body();
  } catch (const std::exception&) {
    reply.status = 0;
  }
  return reply;
}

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

int upgrade_status(std::uint16_t port, const std::vector<std::string>& protocols, const Headers& headers) {
  Headers all{{"Connection", "Upgrade"},
              {"Upgrade", "websocket"},
              {"Sec-WebSocket-Version", "13"},
              {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  if (!protocols.empty()) all.emplace_back("Sec-WebSocket-Protocol", joined(protocols));
  all.insert(all.end(), headers.begin(), headers.end());
  return http_request(port, "GET", "/api/v1/transcription/stream", "", all).status;
}

std::unique_ptr<WsClient> WsClient::connect(std::uint16_t port, const std::vector<std::string>& protocols,
                                            const Headers& headers) {
  std::unique_ptr<WsClient> client(new WsClient());
  auto& ws = client->impl_->ws;
  try {
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const std::string offered = joined(protocols);
    ws.set_option(beast::websocket::stream_base::decorator([offered, headers](beast::websocket::request_type& req) {
      if (!offered.empty()) req.set(http::field::sec_websocket_protocol, offered);
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    beast::websocket::response_type res;
    beast::error_code ec;
    ws.handshake(res, "127.0.0.1:" + std::to_string(port), "/api/v1/transcription/stream", ec);
    if (ec) return nullptr;
    client->impl_->protocol = std::string(res[http::field::sec_websocket_protocol]);
  } catch (const std::exception&) {
    return nullptr;
  }
  return client;
}

std::string WsClient::negotiated_protocol() const { return impl_->protocol; }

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

std::optional<Json> WsClient::read_json(std::chrono::milliseconds wait) {
  if (closed_) return std::nullopt;
  // A read that outlives the wait stays pending for the next call: cancelling
  // it would leave the WebSocket stream unusable.
  if (!impl_->reading) {
    impl_->reading = true;
    impl_->done = false;
    impl_->buffer.consume(impl_->buffer.size());
    impl_->ws.async_read(impl_->buffer, [impl = impl_.get()](beast::error_code ec, std::size_t) {
      impl->done = true;
      impl->result = ec;
    });
  }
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

std::vector<Json> WsClient::read_until(const std::string& type, std::chrono::milliseconds wait) {
  std::vector<Json> out;
  while (auto message = read_json(wait)) {
    out.push_back(*message);
    if (message->is_object() && message->value("type", "") == type) return out;
  }
  return {};
}

ServerProcess::ServerProcess(ServerOptions options) {
  data_dir_ = options.data_dir.value_or(temp_ / "data");
  {
    std::ofstream(temp_ / "admin-password") << kAdminPassword << "\n";
    std::ofstream(temp_ / "control-token") << kControlToken;
  }
  std::vector<std::string> args{MURLA_SERVER_BINARY, "--listen", "127.0.0.1:0", "--data", data_dir_.string(),
                                "--recognizer", options.recognizer, "--threads", "2"};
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
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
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
  const std::size_t wanted_lines = options.create_invite ? 2 : 1;
  while (std::count(text.begin(), text.end(), '\n') < static_cast<long>(wanted_lines) &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_pipe[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char chunk[512];
    const ssize_t n = ::read(out_pipe[0], chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string prefix = "listening on http://127.0.0.1:";
    if (line.starts_with(prefix)) port_ = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
    if (line.starts_with("invite ")) invite_ = line.substr(7);
  }
}

ServerProcess::~ServerProcess() { stop(); }

int ServerProcess::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::usleep(50000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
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

HttpReply ServerProcess::admin(const std::string& method, const std::string& target, const Json& body) const {
  return http_request(port_, method, target, body.is_null() ? "" : compact_json(body), basic(kAdminUser, kAdminPassword));
}

std::string ServerProcess::enroll(const std::string& user) {
  const HttpReply invite = admin("POST", "/api/v1/admin/invites",
                                 Json{{"label", "test"}, {"expires_in_seconds", 3600}, {"max_uses", 1}});
  const Json body{{"invite_code", invite.json().value("code", "")},
                  {"user_name", user},
                  {"device_label", "test device"},
                  {"client_version", "0.0.77"}};
  return post("/api/v1/enrollment/exchange", compact_json(body)).json().value("token", "");
}

std::string ServerProcess::ticket(const std::string& token) const {
  return post("/api/v1/workspace/stream-ticket", "", bearer(token)).json().value("ticket", "");
}

Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

Headers basic(const std::string& user, const std::string& password) {
  const std::string pair = user + ":" + password;
  return {{"Authorization",
           "Basic " + encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()))}};
}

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
    const std::uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | static_cast<std::uint32_t>(bytes[at + 7]) << 24;
    if (id == "data") {
      const std::size_t end = std::min(bytes.size(), at + 8 + size);
      return std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at) + 8, bytes.begin() + static_cast<long>(end));
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

}  // namespace murla::testing
