#pragma once
// The streaming recognition protocol of one WebSocket connection, without the
// socket: JSON commands and PCM frames in, JSON events out. Dictation: "start",
// audio, "stop", then transcript revisions and one "final". Meetings: segments
// of sequenced audio acknowledged over contiguous frame ranges, with their
// transcripts, pauses, reconnects and stop.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "server/recognizer.h"

namespace murla::server {

class ControlState;

// One message to send. `delay_ms` waits before sending it; `close` closes
// the connection after it (a close without text closes at once).
struct Outgoing {
  std::string text;
  int delay_ms = 0;
  bool close = false;
};

// Meetings outlive the connection that carries them: a reconnect on a new
// connection continues the same meeting.
class MeetingBook {
 public:
  struct Entry {
    std::string credential_id;
    std::int64_t last_frame_seq = 0;   // the highest acknowledged frame
    std::int64_t elapsed_ms = 0;       // acknowledged audio time of the whole meeting
    std::int64_t segment_index = 0;
  };
  std::optional<Entry> get(const std::string& meeting_id);
  void put(const std::string& meeting_id, Entry entry);
  void erase(const std::string& meeting_id);

 private:
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

struct StreamContext {
  std::string connection_id;
  std::string credential_id;
  Recognizer* recognizer = nullptr;
  MeetingBook* meetings = nullptr;
  ControlState* control = nullptr;  // records audio when set
  // Closes the connection once this many meeting frames arrived (0: never).
  std::int64_t drop_after_meeting_frames = 0;
};

class StreamSession {
 public:
  explicit StreamSession(StreamContext context);
  ~StreamSession();

  // The "ready" announcement with the connection's capabilities.
  std::vector<Outgoing> on_open();
  std::vector<Outgoing> on_text(std::string_view text);
  std::vector<Outgoing> on_binary(std::span<const std::uint8_t> frame);
  // The connection ended; recorded audio is handed over.
  void on_close();

 private:
  struct Dictation;
  struct MeetingRun;

  std::vector<Outgoing> start(const Json& command);
  std::vector<Outgoing> stop(const Json& command);
  std::vector<Outgoing> promote(const Json& command);
  std::vector<Outgoing> meeting_start_segment(const Json& command);
  std::vector<Outgoing> meeting_reconnect(const Json& command);
  std::vector<Outgoing> meeting_pause(const Json& command);
  std::vector<Outgoing> meeting_continue(const Json& command);
  std::vector<Outgoing> meeting_stop(const Json& command);

  void dictation_audio(std::span<const std::uint8_t> pcm, std::vector<Outgoing>& out);
  void meeting_audio(std::int64_t seq, std::span<const std::uint8_t> pcm, std::vector<Outgoing>& out);
  void open_segment(const std::string& meeting_id, std::int64_t index, std::int64_t start_offset_ms,
                    std::int64_t first_frame_seq, std::unique_ptr<RecognitionSession> recognition);
  void flush_ack(std::vector<Outgoing>& out);
  void close_segment(std::vector<Outgoing>& out);
  Json segment_fields(const char* type) const;
  void finish_recording();
  static Outgoing error(std::string message);
  static Outgoing meeting_error(const std::string& meeting_id, const std::string& code, bool recoverable);

  StreamContext context_;
  bool sequenced_ = false;
  std::int64_t last_seq_ = 0;
  bool warned_audio_before_start_ = false;
  std::int64_t meeting_frames_ = 0;
  bool dropped_ = false;  // the connection is being dropped: nothing more is answered
  std::unique_ptr<Dictation> dictation_;
  std::unique_ptr<MeetingRun> meeting_;
  // Audio of the current session, for the test control surface.
  std::string recording_session_;
  std::vector<std::uint8_t> recording_;
  std::int64_t recording_frames_ = 0;
};

}  // namespace murla::server
