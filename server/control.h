#pragma once
// The test control surface: faults to inject per endpoint, the requests the
// server received and the audio each streaming session sent. It exists only
// when the server was started with a control token; the routes live under
// "/__control/" on the same listener.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace murla::server {

// One injected fault. The first fault whose method (empty: any) and path
// match a request answers it instead of the endpoint; `remaining` counts down
// (negative: until cleared).
struct Fault {
  std::string method;
  std::string path;
  bool path_is_prefix = false;
  int status = 0;  // answer with this status and `body`
  std::string body;
  std::string content_type = "application/json";
  int delay_ms = 0;                 // wait before answering (with or without a status)
  bool drop = false;                // close the connection without an answer
  std::int64_t oversize_bytes = 0;  // answer 200 with this many bytes of JSON-looking filler
  bool chunked = false;             // send the body chunked, without a declared length
  std::string redirect;             // answer 302 with this Location
  bool drop_after_ready = false;    // streaming path: close right after "ready"
  // Transcript uploads: keep only the first this many events of the batch
  // (negative: all), so that the acknowledgement covers part of it.
  int accept_events = -1;
  // Streaming path: close the connection once it has taken this many meeting
  // audio frames (0: never), as a lost network would.
  std::int64_t drop_after_meeting_frames = 0;
  int remaining = -1;
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // authorization values replaced by digests
  std::string body;                                          // at most 64 KiB, invite codes replaced
  std::int64_t at_ms = 0;
};

class ControlState {
 public:
  explicit ControlState(std::string token) : token_(std::move(token)) {}

  bool token_matches(std::string_view presented) const;

  Status set_faults(const Json& body);
  void clear_faults();
  std::optional<Fault> take_fault(std::string_view method, std::string_view path);

  void record_request(RecordedRequest request);
  Json requests_json();
  void clear_requests();

  // Audio of one streaming session (PCM only, frame numbers stripped).
  void record_audio(const std::string& connection_id, const std::string& session_id, std::int64_t frames,
                    const std::vector<std::uint8_t>& pcm);
  Json audio_json();
  void clear_audio();

 private:
  std::string token_;
  std::mutex mutex_;
  std::vector<Fault> faults_;
  std::deque<RecordedRequest> requests_;
  struct RecordedAudio {
    std::string connection_id;
    std::string session_id;
    std::int64_t frames = 0;
    std::vector<std::uint8_t> pcm;
  };
  std::deque<RecordedAudio> audio_;
  std::size_t audio_bytes_ = 0;
};

// Reads the scripts of the scripted recogniser from a control request body.
struct Script;
Result<std::vector<Script>> parse_scripts(const Json& body);

// The redacted copy of a header value or body that the request log keeps.
std::string redact_authorization(std::string_view value);
std::string redact_body(std::string_view body);
// The offered subprotocols with the stream ticket replaced by its digest.
std::string redact_subprotocols(std::string_view value);

}  // namespace murla::server
