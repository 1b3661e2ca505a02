#pragma once
// The network side of the workspace server: one listener, HTTP/1.1 sessions
// and the streaming WebSocket, on a few threads. The only part of the server
// that includes Boost.Beast.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace murla::server {

class HttpService;
class RecognitionService;
class MeetingBook;
class ControlState;

struct NetConfig {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8765;
  int threads = 2;
  // Open connections in all and per client (an IPv4 address or an IPv6 /64);
  // one over either cap is answered 503 and closed.
  std::size_t max_connections = 512;
  std::size_t max_connections_per_address = 64;
  // A connection whose request header has not fully arrived this long after
  // it opened (or after its previous answer) is closed.
  std::chrono::seconds idle_timeout{15};
};

class NetServer {
 public:
  NetServer(NetConfig config, HttpService& api, RecognitionService& recognition, MeetingBook& meetings,
            ControlState* control);
  ~NetServer();

  // Binds and listens; the port actually bound (a free one when 0 was asked).
  Result<std::uint16_t> listen();
  // Whether the bound address is a loopback one (after listen()).
  bool loopback() const;
  // Serves until SIGINT or SIGTERM, then closes the listener, ends every
  // connection and joins its threads. `on_ready` runs once the signals are
  // watched.
  void run(const std::function<void()>& on_ready);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murla::server
