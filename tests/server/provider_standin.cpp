#include "tests/server/provider_standin.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "base/text.h"

namespace murla::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                                << 8);
}

struct Part {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
  std::string body;
};

// The parts of a multipart/form-data body, or none when it is not one.
std::optional<std::vector<Part>> multipart_parts(const std::string& body, const std::string& boundary) {
  const std::string delimiter = "--" + boundary;
  std::vector<Part> parts;
  std::size_t at = body.find(delimiter);
  if (at != 0) return std::nullopt;
  while (true) {
    at += delimiter.size();
    if (body.compare(at, 2, "--") == 0) return parts;  // the closing delimiter
    if (body.compare(at, 2, "\r\n") != 0) return std::nullopt;
    at += 2;
    const std::size_t head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string::npos) return std::nullopt;
    Part part;
    std::size_t line_start = at;
    while (line_start < head_end) {
      std::size_t line_end = body.find("\r\n", line_start);
      if (line_end == std::string::npos || line_end > head_end) line_end = head_end;
      const std::string line = body.substr(line_start, line_end - line_start);
      const std::string name = ascii_lower(line.substr(0, line.find(':')));
      if (name == "content-disposition") {
        auto value_of = [&](const std::string& key) -> std::optional<std::string> {
          const std::string marker = key + "=\"";
          const auto p = line.find(marker);
          if (p == std::string::npos) return std::nullopt;
          const auto q = line.find('"', p + marker.size());
          return line.substr(p + marker.size(), q - p - marker.size());
        };
        if (line.find("form-data") == std::string::npos) return std::nullopt;
        part.name = value_of("name").value_or("");
        part.filename = value_of("filename");
      } else if (name == "content-type") {
        part.content_type = line.substr(line.find(':') + 1);
        part.content_type.erase(0, part.content_type.find_first_not_of(' '));
      }
      line_start = line_end + 2;
    }
    const std::size_t content = head_end + 4;
    const std::size_t next = body.find("\r\n" + delimiter, content);
    if (next == std::string::npos) return std::nullopt;
    part.body = body.substr(content, next - content);
    parts.push_back(std::move(part));
    at = next + 2;
  }
}

std::string error_body(int status) {
  const char* type = status == 401 ? "invalid_request_error" : status == 429 ? "rate_limit_error" : "server_error";
  const char* code = status == 401 ? "invalid_api_key" : status == 429 ? "rate_limit_exceeded" : "server_error";
  return compact_json(
      Json{{"error", Json{{"message", "the stand-in refused this request with " + std::to_string(status)},
                          {"type", type},
                          {"param", nullptr},
                          {"code", code}}}});
}

}  // namespace

Json StandInRequest::to_json() const {
  Json out{{"path", path},
           {"authorization", authorization},
           {"model", model},
           {"language", language},
           {"prompt", prompt},
           {"audio_bytes", audio_bytes},
           {"system_prompt", system_prompt},
           {"user_text", user_text},
           {"shape_errors", shape_errors}};
  out["temperature"] = temperature ? Json(*temperature) : Json(nullptr);
  return out;
}

struct ProviderStandIn::Impl {
  Options options;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread accept_thread;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::vector<StandInFault> faults;
  std::vector<StandInRequest> requests;
  std::vector<std::thread> connections;
  std::vector<std::weak_ptr<tcp::socket>> sockets;

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto shared = std::make_shared<tcp::socket>(std::move(socket));
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        sockets.push_back(shared);
        connections.emplace_back([this, shared] { serve(*shared); });
      }
      accept();
    });
  }

  // Sleeps for the delay unless the stand-in stops first.
  void pause(int delay_ms) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(delay_ms), [this] { return stopping; });
  }

  std::optional<StandInFault> take_fault(const std::string& path) {
    std::lock_guard lock(mutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (!path.ends_with(it->path_suffix)) continue;
      StandInFault fault = *it;
      if (it->times > 0 && --it->times == 0) faults.erase(it);
      return fault;
    }
    return std::nullopt;
  }

  void record(StandInRequest request) {
    if (!options.record_file.empty()) {
      std::ofstream(options.record_file, std::ios::app) << compact_json(request.to_json()) << "\n";
    }
    std::lock_guard lock(mutex);
    requests.push_back(std::move(request));
    changed.notify_all();
  }

  void serve(tcp::socket& socket) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    while (true) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(std::uint64_t{64} * 1024 * 1024);
      http::read(socket, buffer, parser, ec);
      if (ec) break;
      const auto& req = parser.get();
      http::response<http::string_body> res;
      if (!answer(req, res)) break;  // dropped
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      http::write(socket, res, ec);
      if (ec || !req.keep_alive()) break;
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  // False when the connection is to be dropped without an answer.
  bool answer(const http::request<http::string_body>& req, http::response<http::string_body>& res) {
    const std::string path(req.target());
    res.version(11);
    res.set(http::field::content_type, "application/json");
    StandInRequest seen;
    seen.path = path;
    seen.authorization = std::string(req[http::field::authorization]);
    const bool transcription = path == "/v1/audio/transcriptions";
    const bool chat = path == "/v1/chat/completions";
    if (req.method() != http::verb::post) seen.shape_errors.push_back("the method is not POST");
    if (!transcription && !chat) {
      seen.shape_errors.push_back("no such endpoint");
      record(std::move(seen));
      res.result(http::status::not_found);
      res.body() = error_body(404);
      return true;
    }
    const bool key_ok =
        options.api_key.empty() ? seen.authorization.empty() : seen.authorization == "Bearer " + options.api_key;
    if (!key_ok) seen.shape_errors.push_back("the Authorization header is not the bearer key");
    if (transcription) check_transcription(req, seen);
    if (chat) check_chat(req, seen);
    const std::string user_text = seen.user_text;
    record(std::move(seen));

    if (const auto fault = take_fault(path)) {
      if (fault->delay_ms > 0) pause(fault->delay_ms);
      if (fault->drop) return false;
      if (fault->status != 0) {
        res.result(static_cast<http::status>(fault->status));
        res.body() = error_body(fault->status);
        return true;
      }
    }
    if (!key_ok) {
      res.result(http::status::unauthorized);
      res.body() = error_body(401);
      return true;
    }
    std::lock_guard lock(mutex);
    if (transcription) {
      res.body() = compact_json(Json{{"text", options.transcript}});
    } else {
      const std::string content = options.chat_reply.value_or(user_text);
      res.body() = compact_json(
          Json{{"id", "chatcmpl-standin"},
               {"object", "chat.completion"},
               {"created", 1700000000},
               {"model", "standin"},
               {"choices", Json::array({Json{{"index", 0},
                                             {"message", Json{{"role", "assistant"}, {"content", content}}},
                                             {"finish_reason", "stop"}}})},
               {"usage", Json{{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}}}});
    }
    return true;
  }

  static void check_transcription(const http::request<http::string_body>& req, StandInRequest& seen) {
    const std::string type(req[http::field::content_type]);
    const std::string marker = "boundary=";
    if (!type.starts_with("multipart/form-data") || type.find(marker) == std::string::npos) {
      seen.shape_errors.push_back("the Content-Type is not multipart/form-data with a boundary");
      return;
    }
    std::string boundary = type.substr(type.find(marker) + marker.size());
    if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
    const auto parts = multipart_parts(req.body(), boundary);
    if (!parts) {
      seen.shape_errors.push_back("the body is not a multipart form");
      return;
    }
    bool file = false;
    for (const Part& part : *parts) {
      if (part.name == "model") {
        seen.model = part.body;
      } else if (part.name == "language") {
        seen.language = part.body;
      } else if (part.name == "prompt") {
        seen.prompt = part.body;
      } else if (part.name == "file") {
        file = true;
        const std::string& wav = part.body;
        if (!part.filename || !part.filename->ends_with(".wav"))
          seen.shape_errors.push_back("the file has no .wav name");
        if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 8, "WAVEfmt ") != 0 ||
            wav.compare(36, 4, "data") != 0) {
          seen.shape_errors.push_back("the file is not a WAV file");
          continue;
        }
        if (u16_at(wav, 20) != 1 || u16_at(wav, 22) != 1 || u32_at(wav, 24) != 16000 || u16_at(wav, 34) != 16) {
          seen.shape_errors.push_back("the WAV file is not 16 kHz mono 16-bit PCM");
        }
        if (u32_at(wav, 40) != wav.size() - 44 || u32_at(wav, 4) != wav.size() - 8) {
          seen.shape_errors.push_back("the WAV file's lengths do not match its size");
        }
        seen.audio_bytes = wav.size() - 44;
      } else {
        seen.shape_errors.push_back("an unexpected form field: " + part.name);
      }
    }
    if (!file) seen.shape_errors.push_back("the form has no file");
    if (seen.model.empty()) seen.shape_errors.push_back("the form has no model");
  }

  static void check_chat(const http::request<http::string_body>& req, StandInRequest& seen) {
    if (!std::string(req[http::field::content_type]).starts_with("application/json")) {
      seen.shape_errors.push_back("the Content-Type is not application/json");
    }
    const auto body = parse_json(req.body());
    if (!body || !body->is_object()) {
      seen.shape_errors.push_back("the body is not a JSON object");
      return;
    }
    seen.model = body->value("model", "");
    if (seen.model.empty()) seen.shape_errors.push_back("the request has no model");
    if (const auto t = body->find("temperature"); t != body->end() && t->is_number())
      seen.temperature = t->get<double>();
    const auto messages = body->find("messages");
    if (messages == body->end() || !messages->is_array() || messages->size() != 2) {
      seen.shape_errors.push_back("the messages are not a system and a user message");
      return;
    }
    const Json& system = (*messages)[0];
    const Json& user = (*messages)[1];
    if (!system.is_object() || system.value("role", "") != "system" || !system.contains("content") ||
        !system["content"].is_string() || !user.is_object() || user.value("role", "") != "user" ||
        !user.contains("content") || !user["content"].is_string()) {
      seen.shape_errors.push_back("the messages are not a system and a user message");
      return;
    }
    seen.system_prompt = system["content"].get<std::string>();
    seen.user_text = user["content"].get<std::string>();
  }
};

ProviderStandIn::ProviderStandIn(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  auto& acceptor = impl_->acceptor;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  port_ = acceptor.local_endpoint().port();
  impl_->accept();
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

ProviderStandIn::~ProviderStandIn() {
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->changed.notify_all();
    for (auto& weak : impl_->sockets) {
      if (auto socket = weak.lock()) {
        beast::error_code ec;
        socket->shutdown(tcp::socket::shutdown_both, ec);
      }
    }
    connections.swap(impl_->connections);
  }
  asio::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  impl_->ioc.stop();
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  for (auto& t : connections) t.join();
}

std::string ProviderStandIn::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

void ProviderStandIn::set_transcript(std::string text) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.transcript = std::move(text);
}

void ProviderStandIn::set_chat_reply(std::optional<std::string> text) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.chat_reply = std::move(text);
}

void ProviderStandIn::add_fault(StandInFault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back(std::move(fault));
}

void ProviderStandIn::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

std::vector<StandInRequest> ProviderStandIn::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void ProviderStandIn::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

bool ProviderStandIn::wait_for_requests(std::size_t count, std::chrono::milliseconds wait) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, wait, [&] { return impl_->requests.size() >= count; });
}

}  // namespace murla::testing
