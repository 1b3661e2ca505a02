#include "server/net.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <limits>
#include <deque>
#include <thread>
#include <variant>
#include <vector>

#include "base/logging.h"
#include "server/api.h"
#include "server/recognition_service.h"
#include "server/secrets.h"
#include "server/stream_session.h"

namespace murla::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "murla::server::net";
constexpr std::size_t kMaxFrameBytes = 1024 * 1024;
constexpr auto kReadTimeout = std::chrono::seconds(60);

struct Shared {
  WorkspaceApi& api;
  RecognitionService& recognition;
  MeetingBook& meetings;
  ControlState* control;
};

HttpRequest to_request(const http::request<http::string_body>& req, const tcp::socket& socket) {
  HttpRequest out;
  out.method = std::string(req.method_string());
  out.target = std::string(req.target());
  for (const auto& field : req) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  out.body = req.body();
  beast::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  out.remote_address = ec ? "unknown" : remote.address().to_string();
  return out;
}

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(beast::tcp_stream&& stream, Shared shared, StreamGrant grant)
      : ws_(std::move(stream)),
        timer_(ws_.get_executor()),
        grant_(std::move(grant)),
        session_(StreamContext{"conn_" + random_hex(8), grant_.credential_id, &shared.recognition, &shared.meetings,
                               shared.control, grant_.drop_after_meeting_frames}) {}

  void accept(http::request<http::string_body> request) {
    // Recognition results come back from the pools onto this connection's
    // strand; once the connection has finished they are dropped.
    session_.attach([weak = weak_from_this(), executor = ws_.get_executor()](StrandTask task) {
      asio::post(executor, [weak, task = std::move(task)] {
        auto self = weak.lock();
        if (!self || self->finished_) return;
        self->enqueue(task());
      });
    });
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(http::field::sec_websocket_protocol, std::string(WorkspaceApi::kStreamProtocol));
    }));
    ws_.read_message_max(kMaxFrameBytes);
    ws_.async_accept(request, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return;
    auto ready = session_.on_open();
    if (!ready.empty()) ready.front().delay_ms = grant_.delay_ms;
    if (grant_.drop_after_ready) ready.push_back(Outgoing{"", 0, true});
    enqueue(std::move(ready));
    read();
  }

  void read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) {
      if (ec == websocket::error::message_too_big) {
        enqueue({Outgoing{R"({"type":"error","message":"message too large"})", 0, true}});
      }
      finish();
      return;
    }
    const auto data = buffer_.cdata();
    std::vector<Outgoing> out;
    if (ws_.got_text()) {
      out = session_.on_text(std::string_view(static_cast<const char*>(data.data()), data.size()));
    } else {
      out = session_.on_binary(std::span(static_cast<const std::uint8_t*>(data.data()), data.size()));
    }
    buffer_.consume(buffer_.size());
    enqueue(std::move(out));
    if (!closing_) read();
  }

  void enqueue(std::vector<Outgoing> messages) {
    for (Outgoing& m : messages) queue_.push_back(std::move(m));
    pump();
  }

  void pump() {
    if (writing_ || queue_.empty() || closed_) return;
    writing_ = true;
    Outgoing& next = queue_.front();
    if (next.delay_ms > 0) {
      timer_.expires_after(std::chrono::milliseconds(next.delay_ms));
      next.delay_ms = 0;
      timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        self->writing_ = false;
        if (!ec) self->pump();
      });
      return;
    }
    if (next.text.empty()) {
      close();
      return;
    }
    ws_.text(true);
    ws_.async_write(asio::buffer(next.text), beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    writing_ = false;
    if (ec) {
      finish();
      return;
    }
    const bool close_after = queue_.front().close;
    queue_.pop_front();
    if (close_after) {
      writing_ = true;
      close();
      return;
    }
    pump();
  }

  void close() {
    closing_ = true;
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {
      self->closed_ = true;
      self->finish();
    });
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    session_.on_close();
  }

  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer timer_;
  StreamGrant grant_;
  StreamSession session_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> queue_;
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool finished_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Shared shared) : stream_(std::move(socket)), timer_(stream_.get_executor()), shared_(shared) {}

  void start() { read(); }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    // The body limit depends on the endpoint; it is set once the header is in.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(kReadTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
  }

  void on_header(beast::error_code ec, std::size_t) {
    if (ec == http::error::header_limit) {
      keep_alive_ = false;
      return respond(error_reply(431, "header_too_large", "the request header is too large"));
    }
    if (ec) return close();
    const auto& header = parser_->get();
    const std::string path(header.target().substr(0, header.target().find('?')));
    const std::size_t limit = shared_.api.body_limit(std::string(header.method_string()), path);
    const auto declared = parser_->content_length();
    if (declared && *declared > limit) {
      HttpRequest request = to_request(parser_->get(), stream_.socket());
      keep_alive_ = false;
      return respond(shared_.api.too_large(request));
    }
    parser_->body_limit(limit);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_body, shared_from_this()));
  }

  void on_body(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) {
      keep_alive_ = false;
      return respond(shared_.api.too_large(to_request(parser_->get(), stream_.socket())));
    }
    if (ec) return close();
    http::request<http::string_body> req = parser_->release();
    keep_alive_ = req.keep_alive();
    HttpRequest request = to_request(req, stream_.socket());
    if (websocket::is_upgrade(req) && request.path() == WorkspaceApi::kStreamPath) {
      auto decision = shared_.api.authorize_stream(request);
      if (auto* grant = std::get_if<StreamGrant>(&decision)) {
        std::make_shared<WsSession>(std::move(stream_), shared_, std::move(*grant))->accept(std::move(req));
        return;
      }
      keep_alive_ = false;
      return respond(std::move(std::get<HttpResponse>(decision)));
    }
    respond(shared_.api.handle(request));
  }

  void respond(HttpResponse response) {
    if (response.delay_ms > 0) {
      timer_.expires_after(std::chrono::milliseconds(response.delay_ms));
      response.delay_ms = 0;
      timer_.async_wait([self = shared_from_this(), response = std::move(response)](beast::error_code ec) mutable {
        if (!ec) self->respond(std::move(response));
      });
      return;
    }
    if (response.drop) return close();
    if (response.deferred) {
      // Answered later, from another thread (a provider test): back on this
      // connection's strand to be written.
      auto start = std::move(response.deferred);
      start([self = shared_from_this()](HttpResponse answer) {
        asio::post(self->stream_.get_executor(),
                   [self, answer = std::move(answer)]() mutable { self->respond(std::move(answer)); });
      });
      return;
    }
    stream_.expires_after(kReadTimeout);
    if (response.file) {
      http::response<http::file_body> res;
      beast::error_code ec;
      res.body().open(response.file->c_str(), beast::file_mode::scan, ec);
      if (ec) return respond(error_reply(404, "not_found", "the update image cannot be read"));
      res.result(static_cast<unsigned>(response.status));
      apply_headers(res, response);
      res.prepare_payload();
      write(std::move(res));
      return;
    }
    http::response<http::string_body> res;
    res.result(static_cast<unsigned>(response.status));
    apply_headers(res, response);
    res.body() = std::move(response.body);
    if (response.chunked) {
      res.chunked(true);
    } else {
      res.prepare_payload();
    }
    write(std::move(res));
  }

  template <class Response>
  void apply_headers(Response& res, const HttpResponse& response) {
    res.version(11);
    res.set(http::field::server, "murla-workspace-server");
    res.set(http::field::cache_control, "no-store");
    for (const auto& [name, value] : response.headers) res.set(name, value);
    res.keep_alive(keep_alive_);
  }

  template <class Response>
  void write(Response&& res) {
    auto owned = std::make_shared<std::decay_t<Response>>(std::forward<Response>(res));
    http::async_write(stream_, *owned, [self = shared_from_this(), owned](beast::error_code ec, std::size_t) {
      if (ec || !self->keep_alive_) return self->close();
      self->read();
    });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  Shared shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keep_alive_ = true;
};

}  // namespace

struct NetServer::Impl {
  Impl(NetConfig c, Shared s) : config(std::move(c)), shared(s) {}
  NetConfig config;
  Shared shared;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};

  void accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (!ec) std::make_shared<HttpSession>(std::move(socket), shared)->start();
      accept();
    });
  }
};

NetServer::NetServer(NetConfig config, WorkspaceApi& api, RecognitionService& recognition, MeetingBook& meetings,
                     ControlState* control)
    : impl_(std::make_unique<Impl>(std::move(config), Shared{api, recognition, meetings, control})) {}

NetServer::~NetServer() = default;

Result<std::uint16_t> NetServer::listen() {
  beast::error_code ec;
  std::string host = impl_->config.host;
  if (host == "localhost") host = "127.0.0.1";
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return make_error("invalid listen address: " + impl_->config.host);
  const tcp::endpoint endpoint(address, impl_->config.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return make_error("cannot listen on " + impl_->config.host + ":" + std::to_string(impl_->config.port) + ": " + ec.message());
  return acceptor.local_endpoint().port();
}

void NetServer::run(const std::function<void()>& on_ready) {
  asio::signal_set signals(impl_->ioc, SIGINT, SIGTERM);
  signals.async_wait([this](beast::error_code ec, int signal) {
    if (ec) return;
    log::info(kTarget, "signal {} received, shutting down", signal);
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->ioc.stop();
  });
  impl_->accept();
  if (on_ready) on_ready();
  std::vector<std::jthread> threads;
  for (int i = 1; i < impl_->config.threads; ++i) threads.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : threads) t.join();
}

}  // namespace murla::server
