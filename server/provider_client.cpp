#include "server/provider_client.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "net/http.h"
#include "server/secrets.h"

namespace murla::server {
namespace {

constexpr std::size_t kMaxReplyBytes = std::size_t{1024} * 1024;
constexpr std::size_t kMaxPromptBytes = 800;

void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, static_cast<std::uint16_t>(value & 0xffff));
  put_u16(out, static_cast<std::uint16_t>(value >> 16));
}

std::vector<std::pair<std::string, std::string>> auth_headers(const ProviderConfig& config) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!config.api_key.empty()) headers.emplace_back("Authorization", "Bearer " + config.api_key);
  headers.emplace_back("Accept", "application/json");
  return headers;
}

// One POST; the 2xx body, or why there was none.
Result<std::string, ProviderFailure> post(const std::string& url,
                                          std::vector<std::pair<std::string, std::string>> headers, std::string body,
                                          std::chrono::seconds timeout) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.timeout = timeout;
  request.max_reply_bytes = kMaxReplyBytes;
  const auto started = std::chrono::steady_clock::now();
  auto reply = net::perform(request);
  if (!reply) {
    const auto& error = reply.error();
    if (error.kind == net::HttpFailure::TooLarge) return ProviderFailure{ProviderFailure::Kind::BadReply};
    // libcurl reports a time-out as a transport failure; the clock tells it apart.
    if (std::chrono::steady_clock::now() - started >= timeout - std::chrono::milliseconds(50)) {
      return ProviderFailure{ProviderFailure::Kind::TimedOut, 0, timeout};
    }
    return ProviderFailure{ProviderFailure::Kind::Unreachable};
  }
  if (reply->status < 200 || reply->status > 299) return ProviderFailure{ProviderFailure::Kind::Status, reply->status};
  return std::move(reply->body);
}

std::string joined_pieces(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    // Latin words are set apart by a blank; Chinese text runs on.
    const bool wide = !out.empty() && (static_cast<unsigned char>(out.back()) >= 0x80 ||
                                       static_cast<unsigned char>(piece.front()) >= 0x80);
    if (!out.empty() && !wide) out.push_back(' ');
    out += piece;
  }
  return out;
}

Result<std::string, ProviderFailure> transcribe_piece(const ProviderConfig& asr, std::span<const std::uint8_t> pcm,
                                                      std::string_view language, const std::string& prompt,
                                                      std::chrono::seconds timeout) {
  const std::string boundary = "murla-" + random_hex(16);
  std::string body;
  auto field = [&](std::string_view name, std::string_view value) {
    body.append("--").append(boundary).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
    body.append(value).append("\r\n");
  };
  field("model", asr.model);
  if (!language.empty()) field("language", language);
  if (!prompt.empty()) field("prompt", prompt);
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n");
  body.append("Content-Type: audio/wav\r\n\r\n");
  body.append(wav_file(pcm)).append("\r\n");
  body.append("--").append(boundary).append("--\r\n");

  auto headers = auth_headers(asr);
  headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  auto reply = post(asr.endpoint + "/audio/transcriptions", std::move(headers), std::move(body), timeout);
  if (!reply) return reply.take_error();
  const auto parsed = parse_json(*reply);
  if (!parsed || !parsed->is_object()) return ProviderFailure{ProviderFailure::Kind::BadReply};
  const auto text = parsed->find("text");
  if (text == parsed->end() || !text->is_string()) return ProviderFailure{ProviderFailure::Kind::BadReply};
  return std::string(trim_unicode(text->get<std::string>()));
}

}  // namespace

std::string describe(const ProviderFailure& failure) {
  switch (failure.kind) {
    case ProviderFailure::Kind::Unreachable: return "no answer (the connection failed or closed)";
    case ProviderFailure::Kind::TimedOut: return "no answer within " + std::to_string(failure.limit.count()) + " s";
    case ProviderFailure::Kind::Status: return "HTTP " + net::status_with_reason(failure.status);
    case ProviderFailure::Kind::BadReply: return "an answer that could not be read";
  }
  return "failed";
}

std::string wav_file(std::span<const std::uint8_t> pcm) {
  const auto data_bytes = static_cast<std::uint32_t>(pcm.size() & ~std::size_t{1});
  std::string out;
  out.reserve(44 + data_bytes);
  out.append("RIFF");
  put_u32(out, 36 + data_bytes);
  out.append("WAVEfmt ");
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, 16000);
  put_u32(out, 32000);  // bytes per second
  put_u16(out, 2);      // bytes per frame
  put_u16(out, 16);     // bits per sample
  out.append("data");
  put_u32(out, data_bytes);
  out.append(reinterpret_cast<const char*>(pcm.data()), data_bytes);
  return out;
}

Result<std::string, ProviderFailure> transcribe(const ProviderConfig& asr, std::span<const std::uint8_t> pcm,
                                                std::string_view language, const std::vector<std::string>& hotwords,
                                                std::chrono::seconds timeout) {
  std::string prompt;
  for (const std::string& word : hotwords) {
    if (prompt.size() + word.size() + 2 > kMaxPromptBytes) break;
    if (!prompt.empty()) prompt += ", ";
    prompt += word;
  }
  std::vector<std::string> texts;
  std::size_t at = 0;
  do {
    const std::size_t size = std::min(kTranscriptionPieceBytes, pcm.size() - at);
    auto text = transcribe_piece(asr, pcm.subspan(at, size), language, prompt, timeout);
    if (!text) return text.take_error();
    texts.push_back(std::move(*text));
    at += size;
  } while (at < pcm.size());
  return joined_pieces(texts);
}

Result<std::string, ProviderFailure> complete_chat(const ProviderConfig& llm, std::string_view system_prompt,
                                                   std::string_view user_text) {
  const Json request{{"model", llm.model},
                     {"messages", Json::array({Json{{"role", "system"}, {"content", system_prompt}},
                                               Json{{"role", "user"}, {"content", user_text}}})},
                     {"temperature", 0}};
  auto headers = auth_headers(llm);
  headers.emplace_back("Content-Type", "application/json");
  const std::chrono::seconds timeout(std::clamp(llm.timeout_sec, 1, 600));
  auto reply = post(llm.endpoint + "/chat/completions", std::move(headers), compact_json(request), timeout);
  if (!reply) return reply.take_error();
  const auto parsed = parse_json(*reply);
  if (!parsed || !parsed->is_object()) return ProviderFailure{ProviderFailure::Kind::BadReply};
  const auto choices = parsed->find("choices");
  if (choices == parsed->end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) {
    return ProviderFailure{ProviderFailure::Kind::BadReply};
  }
  const Json& first = (*choices)[0];
  const auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return ProviderFailure{ProviderFailure::Kind::BadReply};
  const auto content = message->find("content");
  if (content == message->end()) return ProviderFailure{ProviderFailure::Kind::BadReply};
  if (content->is_string()) return std::string(trim_unicode(content->get<std::string>()));
  // Some servers answer the content as a list of text parts.
  if (content->is_array()) {
    std::string text;
    for (const Json& part : *content) {
      if (part.is_object() && part.value("type", "") == "text" && part.contains("text") && part["text"].is_string()) {
        text += part["text"].get<std::string>();
      }
    }
    return std::string(trim_unicode(text));
  }
  return ProviderFailure{ProviderFailure::Kind::BadReply};
}

}  // namespace murla::server
