#pragma once
// The streaming recognition protocol of one WebSocket connection, without the
// socket: JSON commands and PCM frames in, JSON events out. Dictation: "start",
// audio, "stop", then transcript revisions and one "final". Meetings: segments
// of sequenced audio acknowledged over contiguous frame ranges, with their
// transcripts, pauses, reconnects and stop.
//
// The session lives on its connection's strand; decoding and provider calls
// run as the steps of the connection's lane on the recognition pools and come
// back through the connection's `post`. Events leave in the order the
// protocol gives them: an event that follows a step still running waits for
// its result.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "server/provider_store.h"
#include "server/recognizer.h"

namespace murla::server {

class ControlState;
class RecognitionService;
class Lane;
class WorkerPool;

// One message to send. `delay_ms` waits before sending it; `close` closes
// the connection after it (a close without text closes at once).
struct Outgoing {
  std::string text;
  int delay_ms = 0;
  bool close = false;
  // Inside the session only: the place of a step's result among the events.
  std::uint64_t slot = 0;
};

// Meetings outlive the connection that carries them: a reconnect on a new
// connection continues the same meeting.
class MeetingBook {
 public:
  struct Entry {
    std::string credential_id;
    std::int64_t last_frame_seq = 0;  // the highest acknowledged frame
    std::int64_t elapsed_ms = 0;      // acknowledged audio time of the whole meeting
    std::int64_t segment_index = 0;
  };
  std::optional<Entry> get(const std::string& meeting_id);
  void put(const std::string& meeting_id, Entry entry);
  void erase(const std::string& meeting_id);

 private:
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

using Events = std::vector<Outgoing>;
using StrandTask = std::function<Events()>;

struct StreamContext {
  std::string connection_id;
  std::string credential_id;
  RecognitionService* recognition = nullptr;
  MeetingBook* meetings = nullptr;
  ControlState* control = nullptr;  // records audio when set
  // Closes the connection once this many meeting frames arrived (0: never).
  std::int64_t drop_after_meeting_frames = 0;
  // Runs the task on the connection's strand, from any thread, and sends the
  // events it answers; a task for a connection that has closed is dropped.
  std::function<void(StrandTask)> post;
};

class StreamSession {
 public:
  explicit StreamSession(StreamContext context);
  ~StreamSession();

  // Sets the connection's `post` (before the first command).
  void attach(std::function<void(StrandTask)> post) { context_.post = std::move(post); }
  // The "ready" announcement with the connection's capabilities.
  std::vector<Outgoing> on_open();
  std::vector<Outgoing> on_text(std::string_view text);
  std::vector<Outgoing> on_binary(std::span<const std::uint8_t> frame);
  // The connection ended; recorded audio is handed over.
  void on_close();

 private:
  struct Decode;
  struct Dictation;
  struct FinishJob;
  struct MeetingRun;
  struct Recognition;
  struct RecognitionResult;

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
  // Opens the segment with its recognition (a new one when none is given);
  // the meeting error to send when the recognition was refused as busy.
  std::optional<Outgoing> open_segment(const std::string& meeting_id, std::int64_t index, std::int64_t start_offset_ms,
                                       std::int64_t first_frame_seq, std::shared_ptr<Recognition> recognition);
  void flush_ack(std::vector<Outgoing>& out);
  void close_segment(std::vector<Outgoing>& out);
  Json segment_fields(const char* type) const;
  void finish_recording();
  // A recognition admitted to the pools it needs (`polishes`: a language
  // model may polish its text); the error event's text when it cannot be
  // had: a language nothing here recognises, the built-in engine out of
  // order, or the pools full ("busy").
  Result<std::shared_ptr<Recognition>> new_recognition(const std::string& language,
                                                       const std::vector<std::string>& hotwords, bool polishes);
  using PartialsToEvents = std::function<Events(std::vector<std::string>)>;
  using EndToEvents = std::function<Events(RecognitionResult)>;
  // Audio for the recognition: kept for its provider, queued for its decoder.
  void feed(const std::shared_ptr<Recognition>& recognition, std::span<const std::uint8_t> pcm,
            PartialsToEvents on_partials, Events& out);
  // Ends the recognition; `on_end` makes the events of its result on the strand.
  void finish(const std::shared_ptr<Recognition>& recognition, bool polish, const std::string& system_prompt,
              EndToEvents on_end, Events& out);
  // The built-in decoder's passes over the audio, a slice at a time; false
  // (and the decoder let go) once the recognition is cancelled or the pool stops.
  static bool decode_audio(Decode& d, std::span<const std::uint8_t> audio, const WorkerPool& pool,
                           std::vector<std::string>& partials);
  // The steps of a finish: the built-in decoder's last passes over the audio
  // still waiting (false when cancelled), and the providers' calls
  // (recognition, then polishing).
  static bool decode_rest(Decode& d, RecognitionResult& result, const WorkerPool& pool);
  static void call_providers(const FinishJob& job, RecognitionResult& result);
  // The text of the recognition's next revision among a step's partial
  // hypotheses, counted; none when it would repeat the last one sent.
  static std::optional<std::string> next_revision(Recognition& recognition, std::vector<std::string> partials);
  // Cancels the lane's waiting steps and every recognition's decoding.
  void cancel_work();
  Events dictation_partials(const std::shared_ptr<Recognition>& recognition, std::vector<std::string> partials);
  Events dictation_end(const std::shared_ptr<Recognition>& recognition, RecognitionResult result);

  // The ordered outbox. A step's result has its place among the events (a
  // slot marker); events after a slot whose result is awaited wait for it.
  std::uint64_t reserve_slot(Events& out);
  static void drop_slot(Events& out);
  // The events that can go out now; the rest join the outbox.
  Events route(Events out);
  // Fills a slot with its events; the events that can go out now.
  Events fill_slot(std::uint64_t slot, Events events);

  static Outgoing error(std::string message);
  static Outgoing meeting_error(const std::string& meeting_id, const std::string& code, bool recoverable);

  StreamContext context_;
  std::shared_ptr<Lane> lane_;
  std::string language_;  // of the last start, for the meeting segments that follow it
  bool sequenced_ = false;
  std::int64_t last_seq_ = 0;
  bool warned_audio_before_start_ = false;
  std::int64_t meeting_frames_ = 0;
  bool dropped_ = false;  // the connection is being dropped: nothing more is answered
  bool closed_ = false;
  std::unique_ptr<Dictation> dictation_;
  std::unique_ptr<MeetingRun> meeting_;
  // The decoding of this connection's recognitions, to cancel when it goes.
  std::vector<std::weak_ptr<Decode>> decodes_;
  struct Slot {
    std::uint64_t id = 0;
    bool ready = false;
    Events events;
  };
  std::deque<Slot> outbox_;
  std::uint64_t next_slot_ = 1;
  // Audio of the current session, for the test control surface.
  std::string recording_session_;
  std::vector<std::uint8_t> recording_;
  std::int64_t recording_frames_ = 0;
};

}  // namespace murla::server
