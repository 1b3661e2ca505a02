/*
 * Accepts TCP connections, speaks HTTP/1.1 on them and passes the requests to the service. An
 * accepted socket first takes a slot in the connection book; an HttpSession then repeats header,
 * admission, body and answer, and when a stream is granted it moves its socket and slot into a
 * WsSession. Each connection has its own strand, so session fields need no lock, while the book
 * and the count of refusals are shared between strands and guard themselves. A session lives as
 * long as a pending operation holds its shared pointer. The listener must be opened with listen
 * before run starts accepting.
 */
#include "server/net.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/logging.h"
#include "server/api.h"
#include "server/failure_limiter.h"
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
// Applied to a whole WebSocket message, however many frames it is split into.
constexpr std::size_t kMaxFrameBytes = std::size_t{1024} * 1024;
constexpr std::uint32_t kHeaderLimit = std::uint32_t{64} * 1024;
// A body, or an answer, that makes no progress for this long ends its connection.
constexpr auto kTransferTimeout = std::chrono::seconds(60);
// After an answer that ends the connection, what the client still sends is
// read and dropped for a while (up to a cap), so that closing with unread
// bytes does not reset the connection before the client has read the answer.
constexpr auto kLingerTimeout = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = std::size_t{4} * 1024 * 1024;
// Connections turned away at once still get their answer this way; past this
// many at a time they are closed without one.
constexpr int kMaxLingeringRefusals = 64;
constexpr auto kFirstAcceptPause = std::chrono::milliseconds(50);
constexpr auto kMaxAcceptPause = std::chrono::milliseconds(1000);

constexpr std::string_view kBusyBody =
    R"({"error":"too_many_connections","message":"too many open connections; try again later"})";

// Open connections, in all and per client. A slot is one connection's share;
// it is given back when the slot is destroyed.
class ConnectionBook {
 public:
  ConnectionBook(std::size_t total, std::size_t per_client) : total_cap_(total), per_client_cap_(per_client) {}

  class Slot {
   public:
    Slot() = default;
    // Clearing the source's pointer leaves one slot responsible for the share. A defaulted move
    // would copy the pointer, and the same connection would be given back twice.
    Slot(Slot&& other) noexcept : book_(std::exchange(other.book_, nullptr)), client_(std::move(other.client_)) {}
    Slot& operator=(Slot&& other) noexcept {
      if (this != &other) {
        // The share held so far goes back first; otherwise it would stay counted for good.
        release();
        book_ = std::exchange(other.book_, nullptr);
        client_ = std::move(other.client_);
      }
      return *this;
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }

   private:
    friend class ConnectionBook;
    Slot(ConnectionBook* book, std::string client) : book_(book), client_(std::move(client)) {}
    void release() {
      // A slot calls back into its book, so the book must outlive every slot that still holds a
      // share.
      if (book_ != nullptr) std::exchange(book_, nullptr)->give_back(client_);
    }
    ConnectionBook* book_ = nullptr;
    std::string client_;
  };

  // None when either cap is reached.
  std::optional<Slot> take(const std::string& client) {
    std::lock_guard lock(mutex_);
    // Adds a zero entry for a client not seen before. The refusal below removes it again, so
    // addresses that are turned away do not pile up in the map. With a per-client cap of 2, a
    // third connection gets nothing until one of the first two slots is destroyed.
    std::size_t& mine = per_client_[client];
    if (total_ >= total_cap_ || mine >= per_client_cap_) {
      if (mine == 0) per_client_.erase(client);
      return std::nullopt;
    }
    ++mine;
    ++total_;
    return Slot(this, client);
  }

 private:
  void give_back(const std::string& client) {
    std::lock_guard lock(mutex_);
    --total_;
    const auto it = per_client_.find(client);
    if (it != per_client_.end() && --it->second == 0) per_client_.erase(it);
  }

  const std::size_t total_cap_;
  const std::size_t per_client_cap_;
  std::mutex mutex_;
  std::size_t total_ = 0;
  // Holds no zero counts: an entry goes with its client's last slot. The counts add up to total_,
  // and both change under mutex_.
  std::unordered_map<std::string, std::size_t> per_client_;
};

// Copied into each session. The objects behind it belong to the caller of NetServer and must
// outlive the sessions; `control` is null when there is no test control.
struct Shared {
  HttpService& api;
  RecognitionService& recognition;
  MeetingBook& meetings;
  ControlState* control;
};

// The request line and header fields (the body is added once it is read).
HttpRequest head_of(const http::request_header<>& header, const std::string& remote_address) {
  HttpRequest out;
  out.method = std::string(header.method_string());
  out.target = std::string(header.target());
  // The text is copied because the parser that owns it is replaced for the next request. Repeated
  // fields stay separate pairs, and HttpRequest::header picks the first.
  for (const auto& field : header) {
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  out.remote_address = remote_address;
  return out;
}

// A connection after its upgrade. Reading and writing go on side by side, but a WebSocket stream
// allows one write at a time, so all output passes through queue_ and pump sends it item by item.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(beast::tcp_stream&& stream, Shared shared, StreamGrant grant, ConnectionBook::Slot slot)
      : ws_(std::move(stream)),
        timer_(ws_.get_executor()),
        slot_(std::move(slot)),
        grant_(std::move(grant)),
        session_(StreamContext{"conn_" + random_hex(8), grant_.credential_id, &shared.recognition, &shared.meetings,
                               shared.control, grant_.drop_after_meeting_frames}) {}

  // Call once, on a session already owned by a shared pointer: in the constructor weak_from_this
  // would still be empty, which is why the callback is attached here.
  void accept(const http::request<http::string_body>& request) {
    // Recognition results come back from the pools onto this connection's
    // strand; once the connection has finished they are dropped.
    session_.attach([weak = weak_from_this(), executor = ws_.get_executor()](StrandTask task) {
      // The weak pointer keeps work that still waits in the pools from holding a finished
      // connection, and its slot, alive.
      asio::post(executor, [weak, task = std::move(task)] {
        auto self = weak.lock();
        if (!self || self->finished_) return;
        // The task itself runs here on the strand, not on the pool's thread, so it does not
        // overlap with on_read.
        self->enqueue(task());
      });
    });
    // The HTTP session left its transfer deadline on this stream; it would cut the stream off
    // after a minute. From here on the WebSocket layer's own timeouts apply.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // Names the subprotocol in the upgrade reply. A browser that asked for one fails the
    // connection when the reply names none.
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(http::field::sec_websocket_protocol, std::string(WorkspaceApi::kStreamProtocol));
    }));
    ws_.read_message_max(kMaxFrameBytes);
    ws_.async_accept(request, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
  }

 private:
  void on_accept(beast::error_code ec) {
    // The session was never opened, so on_close is not due. Returning drops the last shared
    // pointer, which gives the slot back.
    if (ec) return;
    auto ready = session_.on_open();
    // The delay sits on the first message, and the queue keeps its order, so whatever follows
    // waits as well.
    if (!ready.empty()) ready.front().delay_ms = grant_.delay_ms;
    // An item with empty text is not sent: pump takes it as the order to close, after everything
    // queued before it.
    if (grant_.drop_after_ready) ready.push_back(Outgoing{"", 0, true});
    enqueue(std::move(ready));
    read();
  }

  void read() { ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this())); }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) {
      if (ec == websocket::error::message_too_big) {
        enqueue({Outgoing{R"({"type":"error","message":"message too large"})", 0, true}});
      }
      finish();
      return;
    }
    // The buffer is one contiguous block, so the session can be handed a view of it. The view ends
    // with the consume below; anything needed longer has to be copied.
    const auto data = buffer_.cdata();
    std::vector<Outgoing> out;
    if (ws_.got_text()) {
      out = session_.on_text(std::string_view(static_cast<const char*>(data.data()), data.size()));
    } else {
      out = session_.on_binary(std::span(static_cast<const std::uint8_t*>(data.data()), data.size()));
    }
    buffer_.consume(buffer_.size());
    enqueue(std::move(out));
    // Once closing has begun no new read is started; async_close waits for the client's close
    // frame itself.
    if (!closing_) read();
  }

  void enqueue(std::vector<Outgoing> messages) {
    // A write may be using the front item's text right now. Adding at the end of a deque leaves
    // references to its elements valid; in a vector the items could move and the write would read
    // freed memory.
    for (Outgoing& m : messages) queue_.push_back(std::move(m));
    pump();
  }

  void pump() {
    // While writing_ is set, someone else will call pump again: on_write or the delay timer.
    if (writing_ || queue_.empty() || closed_) return;
    writing_ = true;
    Outgoing& next = queue_.front();
    if (next.delay_ms > 0) {
      timer_.expires_after(std::chrono::milliseconds(next.delay_ms));
      // Cleared before the wait, so the pump after the timer sends this message instead of waiting
      // again. writing_ stays set meanwhile, so later messages cannot overtake it.
      next.delay_ms = 0;
      timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        self->writing_ = false;
        if (!ec) self->pump();
      });
      return;
    }
    if (next.text.empty()) {
      // writing_ is left set, which keeps anything queued from now on from being written during
      // the close.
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
    // Read before pop_front destroys the item. The item stays queued until here because
    // async_write uses its text without copying it.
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
    // Read errors, write errors and a completed close all end here, possibly one after another;
    // the flag makes on_close run once.
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    session_.on_close();
  }

  // Members are initialised in this order: timer_ takes its executor from ws_, and session_ is
  // built from grant_, so neither pair may be swapped.
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer timer_;
  ConnectionBook::Slot slot_;
  StreamGrant grant_;
  StreamSession session_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> queue_;
  // writing_ covers a write, a delay or a close in progress; closing_ stops new reads, closed_
  // stops pump, and finished_ drops late results from the pools.
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool finished_ = false;
};

// Serves one request at a time; the next header is read only once the answer is written, so
// answers keep the order of the requests.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Shared shared, ConnectionBook::Slot slot, std::string remote_address,
              std::chrono::seconds idle_timeout)
      : stream_(std::move(socket)),
        timer_(stream_.get_executor()),
        shared_(shared),
        slot_(std::move(slot)),
        remote_address_(std::move(remote_address)),
        idle_timeout_(idle_timeout) {}

  // Begins on the connection's own strand, like everything after it.
  void start() {
    asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::read, shared_from_this()));
  }

 private:
  void read() {
    // A parser handles a single message, so each request gets a new one. buffer_ is kept, since it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The body limit depends on the endpoint and the caller; it is set once
    // the header is in.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // The whole header must arrive within the idle time, however slowly it trickles.
    stream_.expires_after(idle_timeout_);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
  }

  // Everything that can be decided without the body is decided here: who is
  // calling, and how much they may send. Nothing of a refused body is read.
  void on_header(beast::error_code ec, std::size_t) {
    if (ec == http::error::header_limit) {
      keep_alive_ = false;
      return respond(error_reply(431, "header_too_large", "the request header is too large"));
    }
    // Also the usual end of an idle connection: the client left or the idle time ran out, and no
    // answer is due.
    if (ec) return close();
    const auto& header = parser_->get();
    keep_alive_ = header.keep_alive();
    head_ = head_of(header, remote_address_);
    // The second argument says whether a body is still to come. head_ is kept and becomes the
    // request given to the handler, with anything noted on it here.
    auto admission = shared_.api.admit(head_, !parser_->is_done());
    if (auto* refusal = std::get_if<HttpResponse>(&admission)) {
      // Unread body bytes would be taken for the next request's header, so the connection has to
      // end. A refused request without a body may keep it open.
      if (!parser_->is_done()) keep_alive_ = false;
      return respond(std::move(*refusal));
    }
    const std::size_t limit = std::get<std::size_t>(admission);
    const auto declared = parser_->content_length();
    // A chunked body declares no length and passes here; the parser's limit stops it in on_body.
    // With a limit of 1000, a Content-Length of 1001 is refused now, before the client is told to
    // continue.
    if (declared && *declared > limit) {
      keep_alive_ = false;
      return respond(shared_.api.too_large(head_));
    }
    parser_->body_limit(limit);
    stream_.expires_after(kTransferTimeout);
    if (!parser_->is_done() && beast::iequals(header[http::field::expect], "100-continue")) {
      // The client waits for this before it sends the body.
      auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      // The write keeps only a reference to the message, so the handler holds `interim` until it
      // is done.
      http::async_write(stream_, *interim, [self = shared_from_this(), interim](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_body, shared_from_this()));
  }

  void on_body(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) {
      keep_alive_ = false;
      return respond(shared_.api.too_large(head_));
    }
    if (ec) return close();
    // Empties the parser; it must not be used again before read makes a new one.
    http::request<http::string_body> req = parser_->release();
    keep_alive_ = req.keep_alive();
    // head_ may be moved away here because on_header fills it anew for the next request.
    HttpRequest request = std::move(head_);
    request.body = std::move(req.body());
    if (websocket::is_upgrade(req) && request.path() == kStreamPath) {
      auto decision = shared_.api.authorize_stream(request);
      if (auto* grant = std::get_if<StreamGrant>(&decision)) {
        // The stream and the slot both move, so the connection stays counted once. This session
        // must not touch them afterwards and ends when its handler returns.
        std::make_shared<WsSession>(std::move(stream_), shared_, std::move(*grant), std::move(slot_))->accept(req);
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
      // Cleared so that the second call, after the timer, goes on to send the answer instead of
      // waiting again.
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
      // The function holds `self`, so the session and its slot stay until the answer has been sent
      // or the function is dropped.
      start([self = shared_from_this()](HttpResponse answer) {
        asio::post(self->stream_.get_executor(),
                   [self, answer = std::move(answer)]() mutable { self->respond(std::move(answer)); });
      });
      return;
    }
    // Set only now, so that a delay or a deferred answer does not use up the time for sending.
    stream_.expires_after(kTransferTimeout);
    if (response.file) {
      http::response<http::file_body> res;
      beast::error_code ec;
      // Opened before anything is sent, while a failure can still become a 404. That reply carries
      // no file, so the call does not repeat itself.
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
    // `set` replaces a field of the same name, so a handler can override the defaults above, and
    // of two equal names the last one wins.
    for (const auto& [name, value] : response.headers) res.set(name, value);
    // Comes after the version, which decides how this is expressed: in HTTP/1.1 staying open is
    // the default and ending is written as "Connection: close".
    res.keep_alive(keep_alive_);
  }

  template <class Response>
  void write(Response&& res) {
    // The message must stay in place until the write completes; the handler's copy of the pointer
    // sees to that.
    auto owned = std::make_shared<std::decay_t<Response>>(std::forward<Response>(res));
    http::async_write(stream_, *owned, [self = shared_from_this(), owned](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      if (!self->keep_alive_) return self->linger_close();
      self->read();
    });
  }

  // Ends the sending side, then drops what the client still sends until it
  // closes too, the linger time is up or the cap is reached.
  void linger_close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    // Set once and not renewed by drain, so the two seconds cover the whole linger, not each read.
    stream_.expires_after(kLingerTimeout);
    buffer_.clear();
    drain();
  }

  void drain() {
    stream_.async_read_some(buffer_.prepare(std::size_t{16} * 1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->lingered_ += n;
                              self->buffer_.clear();
                              // With full reads of 16 KiB the 4 MiB cap is reached after 256 of
                              // them.
                              if (ec || self->lingered_ >= kLingerBytes) return self->close();
                              self->drain();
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
  ConnectionBook::Slot slot_;
  const std::string remote_address_;
  const std::chrono::seconds idle_timeout_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest head_;
  bool keep_alive_ = true;
  std::size_t lingered_ = 0;
};

// A connection over a cap: a fixed 503, then the same lingering close.
class Refusal : public std::enable_shared_from_this<Refusal> {
 public:
  // Counts the refusals alive. The count goes up on the accept strand but down wherever the last
  // handler is released, hence the atomic.
  Refusal(tcp::socket&& socket, std::atomic<int>& count) : stream_(std::move(socket)), count_(count) { ++count_; }
  ~Refusal() { --count_; }

  void start() {
    // Built at the first refusal and shared by all later ones; being static, it outlasts every
    // write that refers to it.
    static const std::string reply =
        "HTTP/1.1 503 Service Unavailable\r\nServer: murla-workspace-server\r\n"
        "Content-Type: application/json\r\nCache-Control: no-store\r\n"
        "Retry-After: 1\r\nConnection: close\r\nContent-Length: " +
        std::to_string(kBusyBody.size()) + "\r\n\r\n" + std::string(kBusyBody);
    // One deadline for the reply and the draining together. No bytes are counted here, so this
    // alone ends a client that keeps sending.
    stream_.expires_after(kLingerTimeout);
    asio::async_write(stream_, asio::buffer(reply), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->stream_.close();
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->drain();
    });
  }

 private:
  void drain() {
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->stream_.close();
      self->drain();
    });
  }

  beast::tcp_stream stream_;
  std::atomic<int>& count_;
  std::array<char, 4096> scratch_{};
};

bool descriptors_exhausted(const beast::error_code& ec) {
  // no_descriptors stands for this process's own limit; ENFILE, the system-wide one, has no asio
  // name and is compared directly.
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == beast::error_code(ENFILE, beast::system_category());
}

}  // namespace

struct NetServer::Impl {
  // `book` reads the caps from the member `config`, which is declared first and so already filled;
  // `c` has been moved from by then.
  Impl(NetConfig c, Shared s)
      : config(std::move(c)), shared(s), book(config.max_connections, config.max_connections_per_address) {}
  NetConfig config;
  Shared shared;
  // Before the io_context: sessions destroyed with it give their slots back.
  ConnectionBook book;
  // Before the io_context for the same reason as the book: refusals destroyed with it still lower
  // this count.
  std::atomic<int> refusals{0};
  asio::io_context ioc;
  // The listener, its pause and the shutdown share one strand, so the
  // listener is never closed while an accept completes on another thread.
  asio::strand<asio::io_context::executor_type> accept_strand{asio::make_strand(ioc)};
  tcp::acceptor acceptor{accept_strand};
  asio::steady_timer accept_pause{accept_strand};
  // Watched from listen() on, so that a SIGTERM that comes as soon as the
  // port is announced still ends the server cleanly.
  std::optional<asio::signal_set> signals;
  // Zero means that accepting is not paused.
  std::chrono::milliseconds pause{0};
  std::int64_t turned_away = 0;
  bool stopping = false;
  bool loopback = true;

  void accept() {
    // Each accepted socket gets a strand of its own, so the handlers of one connection never
    // overlap while different connections run in parallel.
    acceptor.async_accept(asio::make_strand(ioc),
                          [this](beast::error_code ec, tcp::socket socket) { on_accept(ec, std::move(socket)); });
  }

  void on_accept(beast::error_code ec, tcp::socket socket) {
    // An accept that had completed before stop ran may still arrive here; without `stopping` it
    // would start a new session during the shutdown.
    if (stopping || !acceptor.is_open() || ec == asio::error::operation_aborted) return;
    if (ec && descriptors_exhausted(ec)) {
      // Accepting again at once would fail again at once: wait, longer each
      // time, while the open connections end and give their descriptors back.
      if (pause.count() == 0) log::warn(kTarget, "cannot accept connections ({}); pausing", ec.message());
      // Repeated failures wait 50, 100, 200, 400, 800 and then 1000 ms each time.
      pause = pause.count() == 0 ? kFirstAcceptPause : std::min(kMaxAcceptPause, pause * 2);
      accept_pause.expires_after(pause);
      accept_pause.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec && !stopping) accept();
      });
      return;
    }
    if (pause.count() != 0) {
      log::info(kTarget, "accepting connections again");
      pause = std::chrono::milliseconds(0);
    }
    // Other errors concern one connection, such as a client that gave up while queued, so the
    // listener simply goes on.
    if (!ec) serve(std::move(socket));
    accept();
  }

  void serve(tcp::socket socket) {
    beast::error_code ec;
    // Fails when the client has already gone; the socket then closes as it leaves scope.
    const auto remote = socket.remote_endpoint(ec);
    if (ec) return;
    std::string address = remote.address().to_string();
    auto slot = book.take(FailureLimiter::client_key(address));
    if (!slot) {
      // Logs the 1st, 101st, 201st and so on, so a flood of connections does not flood the log.
      // The counter needs no lock, as it is used on the accept strand alone.
      if (turned_away++ % 100 == 0) {
        log::warn(kTarget, "connection from {} turned away: too many open connections ({} so far)", address,
                  turned_away);
      }
      // Checking first and counting in the constructor cannot overshoot the cap: refusals are
      // created on this strand only, and other threads just lower the count.
      if (refusals.load() >= kMaxLingeringRefusals) return;  // the socket closes as it goes
      std::make_shared<Refusal>(std::move(socket), refusals)->start();
      return;
    }
    std::make_shared<HttpSession>(std::move(socket), shared, std::move(*slot), std::move(address), config.idle_timeout)
        ->start();
  }

  // Must run on the accept strand. Stopping the io_context makes run return without waiting for
  // open connections; their sessions are destroyed along with it.
  void stop() {
    stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    accept_pause.cancel();
    ioc.stop();
  }
};

NetServer::NetServer(NetConfig config, HttpService& api, RecognitionService& recognition, MeetingBook& meetings,
                     ControlState* control)
    : impl_(std::make_unique<Impl>(std::move(config), Shared{api, recognition, meetings, control})) {}

// Defined here because the unique_ptr needs the complete Impl to delete it.
NetServer::~NetServer() = default;

Result<std::uint16_t> NetServer::listen() {
  beast::error_code ec;
  std::string host = impl_->config.host;
  // make_address reads literal addresses and looks up no names, so "localhost" is translated by
  // hand and other names are refused. Brackets are taken off too: "[::1]" becomes "::1".
  if (host == "localhost") host = "127.0.0.1";
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return make_error("invalid listen address: " + impl_->config.host);
  const tcp::endpoint endpoint(address, impl_->config.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // Lets a restarted server bind its port while connections of the previous run are still in
  // TIME_WAIT. Each step runs only if the one before succeeded, so `ec` keeps the first failure.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return make_error("cannot listen on " + impl_->config.host + ":" + std::to_string(impl_->config.port) + ": " +
                      ec.message());
  impl_->loopback = address.is_loopback();
  impl_->signals.emplace(impl_->ioc, SIGINT, SIGTERM);
  return acceptor.local_endpoint().port();
}

bool NetServer::loopback() const { return impl_->loopback; }

void NetServer::run(const std::function<void()>& on_ready) {
  if (!impl_->signals) impl_->signals.emplace(impl_->ioc, SIGINT, SIGTERM);
  impl_->signals->async_wait([this](beast::error_code ec, int signal) {
    if (ec) return;
    log::info(kTarget, "signal {} received, shutting down", signal);
    // The signal may be handled on any of the threads, while stop touches the listener, so it is
    // passed to the listener's strand.
    asio::post(impl_->accept_strand, [this] { impl_->stop(); });
  });
  asio::post(impl_->accept_strand, [this] { impl_->accept(); });
  if (on_ready) on_ready();
  std::vector<std::jthread> threads;
  // Starts at 1 because the calling thread serves too: with 4 threads configured, 3 are started
  // here.
  for (int i = 1; i < impl_->config.threads; ++i) threads.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  // After this no handler runs any more, so the caller may take down what the sessions refer to.
  for (auto& t : threads) t.join();
}

}  // namespace murla::server
