#pragma once
// Calls to the administrator's providers in the OpenAI-compatible protocol:
// speech recognition at "{endpoint}/audio/transcriptions" (a multipart form
// with the audio as a WAV file) and polishing at "{endpoint}/chat/completions".
// Requests go through the native HTTP client (libcurl: no redirects, proxies
// from the environment, time-outs and reply caps); the key travels only in
// the Authorization header of the request, and no failure text holds it.
// Every call blocks its thread: they run on the provider pool.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "server/provider_store.h"

namespace murla::server {

struct ProviderFailure {
  enum class Kind { Unreachable, TimedOut, Status, BadReply };
  Kind kind = Kind::Unreachable;
  int status = 0;                 // Status: the HTTP status
  std::chrono::seconds limit{0};  // TimedOut: the bound that ran out
};

// The failure in a few words for a status line and an error event:
// "HTTP 401 Unauthorized", "no answer within 15 s", "no answer (the
// connection failed or closed)", "an answer that could not be read".
std::string describe(const ProviderFailure& failure);

// 16 kHz mono signed 16-bit little-endian PCM as a WAV file (44-byte header).
std::string wav_file(std::span<const std::uint8_t> pcm);

// Longer audio is sent in pieces of at most this much, in order, and the
// texts are joined.
inline constexpr std::size_t kTranscriptionPieceBytes = std::size_t{5} * 60 * 32000;
inline constexpr std::chrono::seconds kTranscriptionTimeout{30};

// The transcript of the audio. `language` goes into the form when not empty
// ("zh", "en"), the hotwords as the `prompt` field.
Result<std::string, ProviderFailure> transcribe(const ProviderConfig& asr, std::span<const std::uint8_t> pcm,
                                                std::string_view language, const std::vector<std::string>& hotwords,
                                                std::chrono::seconds timeout = kTranscriptionTimeout);

// The first choice's message of a chat with the system prompt and the text
// as the user's message, at temperature 0, within the provider's time-out.
Result<std::string, ProviderFailure> complete_chat(const ProviderConfig& llm, std::string_view system_prompt,
                                                   std::string_view user_text);

}  // namespace murla::server
