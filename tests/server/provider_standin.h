#pragma once
// A stand-in for an OpenAI-compatible provider on loopback, for the tests:
// "/v1/audio/transcriptions" (a multipart form with a WAV file) and
// "/v1/chat/completions" (JSON), answered as the documented wire format
// answers them, with error bodies, slow and dropped replies on demand. Every
// request's shape is checked and the findings are kept with what it carried,
// so a test can assert what the server under test really sent.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace murla::testing {

struct StandInFault {
  std::string path_suffix;  // "audio/transcriptions" or "chat/completions"
  int status = 0;           // answer with this status and an OpenAI error body
  int delay_ms = 0;         // wait before answering (or before dropping)
  bool drop = false;        // close the connection without an answer
  int times = -1;           // how many requests it serves (negative: until cleared)
};

// What one request held and what was wrong with its shape.
struct StandInRequest {
  std::string path;
  std::string authorization;  // the header as received
  std::string model;
  std::string language;                   // transcription
  std::string prompt;                     // transcription
  std::size_t audio_bytes = 0;            // transcription: PCM bytes of the WAV file
  std::string system_prompt;              // chat
  std::string user_text;                  // chat
  std::optional<double> temperature;      // chat
  std::vector<std::string> shape_errors;  // empty when the request was as documented
  Json to_json() const;
};

class ProviderStandIn {
 public:
  struct Options {
    std::string api_key = "sk-standin-key";  // empty: no key expected
    std::string transcript = "recognised by the stand-in";
    // The chat's answer; none: the user's text comes back unchanged.
    std::optional<std::string> chat_reply;
    // Appends every request as one JSON line to this file (for scripts).
    std::string record_file;
  };

  explicit ProviderStandIn(Options options);
  ~ProviderStandIn();
  ProviderStandIn(const ProviderStandIn&) = delete;
  ProviderStandIn& operator=(const ProviderStandIn&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT/v1"
  std::string endpoint() const;

  void set_transcript(std::string text);
  void set_chat_reply(std::optional<std::string> text);
  void add_fault(StandInFault fault);
  void clear_faults();
  std::vector<StandInRequest> requests() const;
  void clear_requests();
  // Waits until at least `count` requests have arrived.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds wait) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace murla::testing
