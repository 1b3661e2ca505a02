#include "server/stream_session.h"

#include <algorithm>
#include <chrono>

#include "server/control.h"

namespace murla::server {
namespace {

constexpr std::int64_t kBytesPerSecond = 32000;
// Meeting audio is acknowledged once a contiguous range holds a second of it.
constexpr std::size_t kAckBytes = 32000;
constexpr std::size_t kMaxHotwords = 200;
constexpr std::size_t kMaxIdLength = 200;

std::optional<std::string> text_field(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string value = it->get<std::string>();
  if (value.empty() || value.size() > kMaxIdLength) return std::nullopt;
  return value;
}

std::optional<std::int64_t> integer_field(const Json& object, const char* key, std::int64_t minimum) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  std::optional<std::int64_t> value = json_integer(*it);
  if (!value && it->is_number_float()) {
    const double d = it->get<double>();
    if (d >= -9.0e15 && d <= 9.0e15) value = static_cast<std::int64_t>(d);
  }
  if (!value || *value < minimum) return std::nullopt;
  return value;
}

Outgoing event(Json message) { return Outgoing{compact_json(message)}; }

double seconds_of(std::size_t bytes) { return static_cast<double>(bytes) / kBytesPerSecond; }

std::int64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::optional<MeetingBook::Entry> MeetingBook::get(const std::string& meeting_id) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(meeting_id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MeetingBook::put(const std::string& meeting_id, Entry entry) {
  std::lock_guard lock(mutex_);
  entries_[meeting_id] = std::move(entry);
}

void MeetingBook::erase(const std::string& meeting_id) {
  std::lock_guard lock(mutex_);
  entries_.erase(meeting_id);
}

struct StreamSession::Dictation {
  std::string session_id;
  bool polish = true;
  std::vector<std::string> hotwords;
  std::unique_ptr<RecognitionSession> recognition;
  std::size_t audio_bytes = 0;
  std::int64_t revision = 0;
  std::int64_t decode_ms = 0;
};

struct StreamSession::MeetingRun {
  std::string meeting_id;
  std::int64_t segment_index = 0;
  std::string segment_id;
  std::int64_t start_offset_ms = 0;
  std::int64_t first_frame_seq = 1;
  std::unique_ptr<RecognitionSession> recognition;
  std::size_t segment_bytes = 0;  // audio of this segment
  std::int64_t revision = 0;
  std::string draft;
  // The contiguous range received but not yet acknowledged.
  std::int64_t range_first = 0;
  std::int64_t range_last = 0;
  std::size_t range_bytes = 0;
  std::int64_t last_acked = 0;
  std::size_t acked_bytes = 0;
  bool paused = false;
};

StreamSession::StreamSession(StreamContext context) : context_(std::move(context)) {}
StreamSession::~StreamSession() = default;

Outgoing StreamSession::error(std::string message) {
  return event(Json{{"type", "error"}, {"message", std::move(message)}});
}

Outgoing StreamSession::meeting_error(const std::string& meeting_id, const std::string& code, bool recoverable) {
  return event(Json{{"type", "meeting_error"}, {"meeting_id", meeting_id}, {"code", code}, {"recoverable", recoverable}});
}

std::vector<Outgoing> StreamSession::on_open() {
  const bool asr = context_.recognizer->available();
  // The capability keys are sent at the top level and again inside
  // "capabilities", so readers of either form find them.
  Json capabilities{{"asr", asr},
                    {"llm", true},
                    {"meeting_promotion_v1", true},
                    {"sequenced_audio_v1", true},
                    {"promotion_at_ms", 180000},
                    {"reconnect_buffer_sec", 30}};
  Json ready{{"type", "ready"}, {"connection_id", context_.connection_id}};
  for (const auto& [key, value] : capabilities.items()) ready[key] = value;
  ready["client"] = "desktop";
  ready["capabilities"] = capabilities;
  return {event(std::move(ready))};
}

std::vector<Outgoing> StreamSession::on_text(std::string_view text) {
  if (dropped_) return {};
  const auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return {error("invalid command: not a JSON object")};
  const Json& command = *parsed;
  const auto cmd = command.find("cmd");
  if (cmd == command.end() || !cmd->is_string()) return {error("invalid command: cmd is missing")};
  const std::string name = cmd->get<std::string>();
  if (name == "start") return start(command);
  if (name == "stop") return stop(command);
  if (name == "promote_to_meeting") return promote(command);
  if (name == "meeting_start_segment") return meeting_start_segment(command);
  if (name == "meeting_reconnect") return meeting_reconnect(command);
  if (name == "meeting_pause") return meeting_pause(command);
  if (name == "meeting_continue") return meeting_continue(command);
  if (name == "meeting_stop") return meeting_stop(command);
  return {error("unknown command: " + name.substr(0, 64))};
}

std::vector<Outgoing> StreamSession::start(const Json& command) {
  if (dictation_) return {error("a session is already running on this connection")};
  if (meeting_ && !meeting_->paused) return {error("a meeting is running on this connection")};
  const auto session_id = text_field(command, "session_id");
  if (!session_id) return {error("invalid start: session_id is required")};
  auto dictation = std::make_unique<Dictation>();
  dictation->session_id = *session_id;
  const auto protocol = command.find("stream_protocol");
  sequenced_ = protocol != command.end() && protocol->is_string() && *protocol == "sequenced-pcm-v1";
  last_seq_ = 0;
  const auto disable_ai = command.find("disable_ai");
  dictation->polish = !(disable_ai != command.end() && disable_ai->is_boolean() && disable_ai->get<bool>());
  if (const auto hotwords = command.find("hotwords"); hotwords != command.end() && hotwords->is_array()) {
    for (const Json& word : *hotwords) {
      if (dictation->hotwords.size() == kMaxHotwords) break;
      if (word.is_string() && !word.get<std::string>().empty() && word.get<std::string>().size() <= 100) {
        dictation->hotwords.push_back(word.get<std::string>());
      }
    }
  }
  dictation->recognition = context_.recognizer->open_session();
  finish_recording();
  recording_session_ = dictation->session_id;
  dictation_ = std::move(dictation);
  return {};
}

std::vector<Outgoing> StreamSession::stop(const Json& command) {
  if (!dictation_) return {error("no session is running")};
  const auto session_id = text_field(command, "session_id");
  if (session_id && *session_id != dictation_->session_id) return {error("unknown session: stop names another session")};
  std::unique_ptr<Dictation> d = std::move(dictation_);
  const auto started = std::chrono::steady_clock::now();
  RecognitionEnd end = d->recognition->finish();
  d->decode_ms += elapsed_ms_since(started);
  d->recognition.reset();
  finish_recording();

  std::vector<Outgoing> out;
  const double duration = seconds_of(d->audio_bytes);
  for (std::string& partial : end.partials) {
    out.push_back(event(Json{{"type", "transcript"},
                             {"text", std::move(partial)},
                             {"revision", ++d->revision},
                             {"is_final", false},
                             {"duration_sec", duration}}));
  }
  if (end.drop) {
    out.push_back(Outgoing{"", end.delay_ms, true});
    return out;
  }
  Outgoing last;
  if (end.error) {
    last = error(*end.error);
  } else {
    const auto polish_started = std::chrono::steady_clock::now();
    const std::string polished = d->polish ? polish_text(end.text, d->hotwords) : std::string{};
    last = event(Json{{"type", "final"},
                      {"asr_text", end.text},
                      {"llm_text", polished},
                      {"duration_sec", duration},
                      {"asr_ms", d->decode_ms},
                      {"llm_ms", d->polish ? elapsed_ms_since(polish_started) : 0},
                      {"asr_engine", context_.recognizer->engine()},
                      {"asr_model", context_.recognizer->model()}});
  }
  last.delay_ms = end.delay_ms;
  out.push_back(std::move(last));
  return out;
}

std::vector<Outgoing> StreamSession::on_binary(std::span<const std::uint8_t> frame) {
  if (dropped_) return {};
  std::int64_t seq = 0;
  std::span<const std::uint8_t> pcm = frame;
  if (sequenced_) {
    if (frame.size() < 8) return {error("invalid audio frame: shorter than its sequence number")};
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | frame[static_cast<std::size_t>(i)];
    if (value == 0 || value > (std::uint64_t{1} << 53)) return {error("invalid audio frame sequence")};
    seq = static_cast<std::int64_t>(value);
    pcm = frame.subspan(8);
  }
  std::vector<Outgoing> out;
  if (meeting_ && !meeting_->paused) {
    meeting_audio(seq, pcm, out);
  } else if (dictation_) {
    if (sequenced_) {
      if (seq <= last_seq_) return out;  // a frame sent again
      last_seq_ = seq;
    }
    dictation_audio(pcm, out);
  } else if (!warned_audio_before_start_) {
    warned_audio_before_start_ = true;
    out.push_back(error("audio received before start"));
  }
  return out;
}

void StreamSession::dictation_audio(std::span<const std::uint8_t> pcm, std::vector<Outgoing>& out) {
  Dictation& d = *dictation_;
  d.audio_bytes += pcm.size();
  if (context_.control) {
    recording_.insert(recording_.end(), pcm.begin(), pcm.end());
    ++recording_frames_;
  }
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> partials = d.recognition->accept_audio(pcm);
  d.decode_ms += elapsed_ms_since(started);
  for (std::string& partial : partials) {
    out.push_back(event(Json{{"type", "transcript"},
                             {"text", std::move(partial)},
                             {"revision", ++d.revision},
                             {"is_final", false},
                             {"duration_sec", seconds_of(d.audio_bytes)}}));
  }
}

void StreamSession::finish_recording() {
  if (context_.control && !recording_session_.empty()) {
    context_.control->record_audio(context_.connection_id, recording_session_, recording_frames_, recording_);
  }
  recording_session_.clear();
  recording_.clear();
  recording_frames_ = 0;
}

void StreamSession::on_close() {
  if (dictation_) dictation_.reset();
  finish_recording();
}

Json StreamSession::segment_fields(const char* type) const {
  const MeetingRun& m = *meeting_;
  return Json{{"type", type},
              {"meeting_id", m.meeting_id},
              {"segment_id", m.segment_id},
              {"segment_index", m.segment_index}};
}

void StreamSession::open_segment(const std::string& meeting_id, std::int64_t index, std::int64_t start_offset_ms,
                                 std::int64_t first_frame_seq, std::unique_ptr<RecognitionSession> recognition) {
  auto run = std::make_unique<MeetingRun>();
  run->meeting_id = meeting_id;
  run->segment_index = index;
  run->segment_id = meeting_id + "-segment-" + std::to_string(index);
  run->start_offset_ms = start_offset_ms;
  run->first_frame_seq = first_frame_seq;
  run->last_acked = first_frame_seq - 1;
  run->recognition = recognition ? std::move(recognition) : context_.recognizer->open_session();
  meeting_ = std::move(run);
  sequenced_ = true;
  finish_recording();
  recording_session_ = meeting_->segment_id;
}

void StreamSession::meeting_audio(std::int64_t seq, std::span<const std::uint8_t> pcm, std::vector<Outgoing>& out) {
  MeetingRun& m = *meeting_;
  if (seq <= m.last_acked || (m.range_bytes > 0 && seq <= m.range_last)) return;  // sent again
  if (m.range_bytes > 0 && seq != m.range_last + 1) flush_ack(out);               // a gap ends the range
  if (m.range_bytes == 0) m.range_first = seq;
  m.range_last = seq;
  m.range_bytes += pcm.size();
  m.segment_bytes += pcm.size();
  if (context_.control) {
    recording_.insert(recording_.end(), pcm.begin(), pcm.end());
    ++recording_frames_;
  }
  for (std::string& partial : m.recognition->accept_audio(pcm)) {
    m.draft = std::move(partial);
    Json message = segment_fields("meeting_segment_transcript");
    message["stable_text"] = "";
    message["draft_text"] = m.draft;
    message["revision"] = ++m.revision;
    message["is_definite"] = false;
    message["start_offset_ms"] = m.start_offset_ms;
    message["end_offset_ms"] = m.start_offset_ms + static_cast<std::int64_t>(m.segment_bytes * 1000 / kBytesPerSecond);
    out.push_back(event(std::move(message)));
  }
  if (context_.drop_after_meeting_frames > 0 && ++meeting_frames_ >= context_.drop_after_meeting_frames) {
    // A lost network: the frames of the open range stay unacknowledged.
    dropped_ = true;
    out.push_back(Outgoing{"", 0, true});
    return;
  }
  if (m.range_bytes >= kAckBytes) flush_ack(out);
}

void StreamSession::flush_ack(std::vector<Outgoing>& out) {
  if (!meeting_ || meeting_->range_bytes == 0) return;
  MeetingRun& m = *meeting_;
  Json ack{{"type", "meeting_audio_ack"},
           {"meeting_id", m.meeting_id},
           {"first_frame_seq", m.range_first},
           {"last_frame_seq", m.range_last},
           {"segment_id", m.segment_id},
           {"segment_index", m.segment_index}};
  out.push_back(event(std::move(ack)));
  m.last_acked = m.range_last;
  m.acked_bytes += m.range_bytes;
  m.range_bytes = 0;
  if (context_.meetings) {
    auto entry = context_.meetings->get(m.meeting_id).value_or(MeetingBook::Entry{context_.credential_id});
    entry.last_frame_seq = m.last_acked;
    entry.elapsed_ms = m.start_offset_ms + static_cast<std::int64_t>(m.acked_bytes * 1000 / kBytesPerSecond);
    entry.segment_index = m.segment_index;
    context_.meetings->put(m.meeting_id, entry);
  }
}

void StreamSession::close_segment(std::vector<Outgoing>& out) {
  if (!meeting_ || meeting_->paused) return;
  flush_ack(out);
  MeetingRun& m = *meeting_;
  RecognitionEnd end = m.recognition->finish();
  m.recognition.reset();
  Json message = segment_fields("meeting_segment_final");
  message["stable_text"] = end.text;
  message["revision"] = ++m.revision;
  message["start_offset_ms"] = m.start_offset_ms;
  message["end_offset_ms"] = m.start_offset_ms + static_cast<std::int64_t>(m.segment_bytes * 1000 / kBytesPerSecond);
  out.push_back(event(std::move(message)));
  m.paused = true;
  finish_recording();
}

std::vector<Outgoing> StreamSession::promote(const Json& command) {
  const std::string meeting_id = text_field(command, "meeting_id").value_or("");
  const auto input_session_id = text_field(command, "input_session_id");
  const auto elapsed_ms = integer_field(command, "elapsed_ms", 0);
  if (meeting_id.empty() || !input_session_id || !elapsed_ms) {
    return {meeting_error(meeting_id, "invalid_promotion", false)};
  }
  if (!dictation_ || dictation_->session_id != *input_session_id || !sequenced_) {
    return {meeting_error(meeting_id, "promotion_unavailable", true)};
  }
  if (context_.meetings && context_.meetings->get(meeting_id)) {
    return {meeting_error(meeting_id, "meeting_exists", false)};
  }
  // The dictation's recognition goes on as the meeting's first segment. The
  // boundary is the last frame the dictation took (the client's promotion
  // barrier names the same frame); the meeting takes every later one.
  std::unique_ptr<Dictation> d = std::move(dictation_);
  const std::int64_t boundary = last_seq_;
  open_segment(meeting_id, 0, 0, boundary + 1, std::move(d->recognition));
  meeting_->segment_bytes = d->audio_bytes;
  if (context_.meetings) {
    context_.meetings->put(meeting_id, MeetingBook::Entry{context_.credential_id, boundary, *elapsed_ms, 0});
  }
  return {event(Json{{"type", "meeting_promotion_accepted"},
                     {"meeting_id", meeting_id},
                     {"segment_id", meeting_->segment_id},
                     {"boundary_frame_seq", boundary},
                     {"duration_sec", static_cast<double>(*elapsed_ms) / 1000.0}})};
}

std::vector<Outgoing> StreamSession::meeting_start_segment(const Json& command) {
  const std::string meeting_id = text_field(command, "meeting_id").value_or("");
  const auto index = integer_field(command, "segment_index", 0);
  const auto offset = integer_field(command, "start_offset_ms", 0);
  const auto first = integer_field(command, "first_frame_seq", 1);
  if (meeting_id.empty() || !index || !offset || !first) return {meeting_error(meeting_id, "invalid_segment_start", false)};
  if (dictation_) return {meeting_error(meeting_id, "dictation_running", true)};
  if (meeting_ && meeting_->meeting_id != meeting_id && !meeting_->paused) {
    return {meeting_error(meeting_id, "meeting_already_active", true)};
  }
  if (context_.meetings) {
    const auto entry = context_.meetings->get(meeting_id);
    if (entry && entry->credential_id != context_.credential_id) return {meeting_error(meeting_id, "meeting_forbidden", false)};
  }
  std::vector<Outgoing> out;
  close_segment(out);
  open_segment(meeting_id, *index, *offset, *first, nullptr);
  if (context_.meetings) {
    context_.meetings->put(meeting_id, MeetingBook::Entry{context_.credential_id, *first - 1, *offset, *index});
  }
  Json accepted = segment_fields("meeting_start_accepted");
  accepted["start_offset_ms"] = *offset;
  accepted["first_frame_seq"] = *first;
  Json started = accepted;
  started["type"] = "meeting_segment_started";
  out.push_back(event(std::move(accepted)));
  out.push_back(event(std::move(started)));
  return out;
}

std::vector<Outgoing> StreamSession::meeting_reconnect(const Json& command) {
  const std::string meeting_id = text_field(command, "meeting_id").value_or("");
  const auto last_acked = integer_field(command, "last_acked_frame_seq", 0);
  const auto next_index = integer_field(command, "next_segment_index", 0);
  if (meeting_id.empty() || !last_acked || !next_index) return {meeting_error(meeting_id, "invalid_reconnect", false)};
  if (dictation_ || (meeting_ && !meeting_->paused)) return {meeting_error(meeting_id, "meeting_already_active", true)};
  std::int64_t offset = 0;
  if (context_.meetings) {
    const auto entry = context_.meetings->get(meeting_id);
    if (entry && entry->credential_id != context_.credential_id) return {meeting_error(meeting_id, "meeting_forbidden", false)};
    if (entry) offset = entry->elapsed_ms;
  }
  // Frames after the client's last acknowledged one were never confirmed, so
  // the client sends them again and they are taken as new.
  open_segment(meeting_id, *next_index, offset, *last_acked + 1, nullptr);
  if (context_.meetings) {
    context_.meetings->put(meeting_id, MeetingBook::Entry{context_.credential_id, *last_acked, offset, *next_index});
  }
  Json started = segment_fields("meeting_segment_started");
  started["start_offset_ms"] = offset;
  started["first_frame_seq"] = *last_acked + 1;
  return {event(Json{{"type", "meeting_reconnect_accepted"}, {"meeting_id", meeting_id}, {"last_frame_seq", *last_acked}}),
          event(std::move(started))};
}

std::vector<Outgoing> StreamSession::meeting_pause(const Json& command) {
  const std::string meeting_id = text_field(command, "meeting_id").value_or("");
  if (!meeting_ || meeting_->meeting_id != meeting_id) return {meeting_error(meeting_id, "meeting_not_active", true)};
  std::vector<Outgoing> out;
  close_segment(out);
  out.push_back(event(Json{{"type", "meeting_state"},
                           {"meeting_id", meeting_id},
                           {"state", "paused"},
                           {"segment_index", meeting_->segment_index}}));
  return out;
}

std::vector<Outgoing> StreamSession::meeting_continue(const Json& command) {
  const std::string meeting_id = text_field(command, "meeting_id").value_or("");
  if (!meeting_ || meeting_->meeting_id != meeting_id || !meeting_->paused) {
    return {meeting_error(meeting_id, "meeting_not_paused", true)};
  }
  const std::int64_t index = meeting_->segment_index + 1;
  const std::int64_t offset =
      meeting_->start_offset_ms + static_cast<std::int64_t>(meeting_->segment_bytes * 1000 / kBytesPerSecond);
  const std::int64_t first = meeting_->last_acked + 1;
  open_segment(meeting_id, index, offset, first, nullptr);
  Json started = segment_fields("meeting_segment_started");
  started["start_offset_ms"] = offset;
  started["first_frame_seq"] = first;
  return {event(std::move(started)),
          event(Json{{"type", "meeting_state"}, {"meeting_id", meeting_id}, {"state", "recording"}, {"segment_index", index}})};
}

std::vector<Outgoing> StreamSession::meeting_stop(const Json& command) {
  const std::string meeting_id = text_field(command, "meeting_id").value_or("");
  if (!meeting_ || meeting_->meeting_id != meeting_id) {
    // A meeting whose connection was lost may be ended from a new one.
    if (!meeting_id.empty() && context_.meetings) {
      const auto entry = context_.meetings->get(meeting_id);
      if (entry && entry->credential_id == context_.credential_id) {
        context_.meetings->erase(meeting_id);
        return {event(Json{{"type", "meeting_state"},
                           {"meeting_id", meeting_id},
                           {"state", "ended"},
                           {"segment_index", entry->segment_index}})};
      }
    }
    return {meeting_error(meeting_id, "meeting_not_active", true)};
  }
  std::vector<Outgoing> out;
  close_segment(out);
  const std::int64_t index = meeting_->segment_index;
  meeting_.reset();
  if (context_.meetings) context_.meetings->erase(meeting_id);
  out.push_back(
      event(Json{{"type", "meeting_state"}, {"meeting_id", meeting_id}, {"state", "ended"}, {"segment_index", index}}));
  return out;
}

}  // namespace murla::server
