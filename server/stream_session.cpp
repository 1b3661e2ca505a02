/*
 * Runs the dictations and meetings of one client connection. Commands and audio frames change the
 * state on the connection's strand, while decoding runs as steps on a lane of the decode pool and
 * network calls run on the provider pool. feed hands audio to a step and finish ends an utterance;
 * both reserve a slot in the outgoing stream, which fill_slot fills once the result is posted
 * back. route holds back what is produced behind an open slot, so events keep the order of their
 * causes. A dictation can be promoted to a meeting, which is a row of segments, each with a
 * recognition of its own.
 */
#include "server/stream_session.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>

#include "base/text.h"
#include "server/control.h"
#include "server/provider_client.h"
#include "server/recognition_service.h"
#include "server/worker_pool.h"

namespace murla::server {
namespace {

// 16000 samples a second of two bytes each, so 3200 bytes are 100 ms. Durations and meeting
// offsets are computed from byte counts with it.
constexpr std::int64_t kBytesPerSecond = 32000;
// Meeting audio is acknowledged once a contiguous range holds a second of it.
constexpr std::size_t kAckBytes = 32000;
constexpr std::size_t kMaxHotwords = 200;
constexpr std::size_t kMaxIdLength = 200;
constexpr std::size_t kMaxSystemPromptBytes = std::size_t{64} * 1024;
// Audio kept for the provider: an hour (longer audio is cut there).
constexpr std::size_t kMaxProviderAudioBytes = std::size_t{3600} * 32000;
// Audio goes to the decoder half a second at a time, so that a step with a
// backlog soon notices that its recognition was cancelled.
constexpr std::size_t kSliceBytes = 16000;

// A missing key, a value of another type, an empty string and one over kMaxIdLength bytes all come
// back as none, so a caller cannot tell them apart.
std::optional<std::string> text_field(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string value = it->get<std::string>();
  if (value.empty() || value.size() > kMaxIdLength) return std::nullopt;
  return value;
}

// Gives an integer of at least `minimum`, or none. A client may write its numbers as floats, so a
// float is taken too, with its fraction cut off: 12.9 gives 12.
std::optional<std::int64_t> integer_field(const Json& object, const char* key, std::int64_t minimum) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  std::optional<std::int64_t> value = json_integer(*it);
  if (!value && it->is_number_float()) {
    const double d = it->get<double>();
    // The range is checked before the cast, because converting a double that int64 cannot hold is
    // undefined. NaN fails the comparisons and ends as none.
    if (d >= -9.0e15 && d <= 9.0e15) value = static_cast<std::int64_t>(d);
  }
  if (!value || *value < minimum) return std::nullopt;
  return value;
}

Outgoing event(const Json& message) { return Outgoing{compact_json(message)}; }

// The start message's language as the engines are asked for it: its primary
// subtag in lower case ("zh-CN" gives "zh"), "" for automatic (absent, empty
// or "auto"); none when it is not a language tag.
std::optional<std::string> language_field(const Json& command) {
  const auto it = command.find("language");
  if (it == command.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  std::string tag(trim_unicode(it->get<std::string>()));
  if (tag.size() > 35) return std::nullopt;
  for (char& c : tag) {
    if (!std::isalpha(static_cast<unsigned char>(c)) && c != '-' && c != '_') return std::nullopt;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (tag == "auto") return std::string();
  const std::string primary = tag.substr(0, tag.find_first_of("-_"));
  // An empty tag passes as automatic, but "-us" has text and an empty primary subtag, so it is
  // refused.
  if (!tag.empty() && (primary.size() < 2 || primary.size() > 8)) return std::nullopt;
  return primary;
}

double seconds_of(std::size_t bytes) { return static_cast<double>(bytes) / kBytesPerSecond; }

std::int64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Returns a copy made under the lock, so a change to it reaches other connections only through
// put. A get followed by a put is two locked steps, not one.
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

// The built-in engine's part of a recognition, shared with the lane's steps:
// audio waits here until a step takes it; only steps touch the session.
struct StreamSession::Decode {
  Recognizer* engine = nullptr;
  std::vector<std::string> hotwords;            // for the session it opens
  std::unique_ptr<RecognitionSession> session;  // opened by the first step
  std::int64_t decode_ms = 0;                   // steps only
  // Nobody will use what is still to decode: the client went, or a provider
  // gives the final text.
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::vector<std::uint8_t> waiting;
  // True from the moment feed queues a step until that step takes `waiting`, so a backlog has one
  // step and not one per frame. Guarded by `mutex`, like `waiting`.
  bool step_queued = false;
};

// One utterance: a dictation or a meeting segment. Its fields belong to the
// strand; the steps share only `decode`.
struct StreamSession::Recognition {
  std::string language;
  std::vector<std::string> hotwords;
  std::optional<ProviderConfig> asr;  // the provider that gives the final text
  std::shared_ptr<Decode> decode;     // none when the built-in engine takes no part
  RecognitionService::Admission admission;
  std::vector<std::uint8_t> audio;  // kept for the provider
  std::size_t audio_bytes = 0;
  // Goes up by one with each revision sent. A promoted dictation takes it along into the first
  // segment, so the numbers go on rising there.
  std::int64_t revision = 0;
  std::string revision_text;  // of the last revision sent
};

// What the end of a recognition gives, made on the pools.
struct StreamSession::RecognitionResult {
  std::optional<std::string> error;   // the session ends with this error event
  std::vector<std::string> partials;  // revisions still to send before the final
  std::string asr_text;
  std::string llm_text;
  // Set when the language model failed. The final is still sent with the unpolished text, whereas
  // `error` replaces the final.
  std::optional<std::string> llm_error;
  std::int64_t asr_ms = 0;
  std::int64_t llm_ms = 0;
  std::string engine;
  std::string model;
  int delay_ms = 0;
  bool drop = false;
};

struct StreamSession::Dictation {
  std::string session_id;
  bool polish = true;
  std::string system_prompt;
  std::shared_ptr<Recognition> recognition;
  bool stopping = false;  // the final is on its way
};

// The current segment of a meeting; open_segment builds a new one each time. It stays after a
// pause, since meeting_continue derives the next index, offset and frame number from it.
struct StreamSession::MeetingRun {
  std::string meeting_id;
  std::int64_t segment_index = 0;
  std::string segment_id;
  std::int64_t start_offset_ms = 0;
  std::int64_t first_frame_seq = 1;
  std::shared_ptr<Recognition> recognition;  // none when nothing can recognise the segment
  std::size_t segment_bytes = 0;             // audio of this segment
  // The contiguous range received but not yet acknowledged.
  std::int64_t range_first = 0;
  std::int64_t range_last = 0;
  // Zero means that no range is open; range_first and range_last then have no meaning.
  std::size_t range_bytes = 0;
  // Highest frame number confirmed to the client. It starts one below first_frame_seq, so that the
  // first expected frame counts as new and anything earlier as sent again.
  std::int64_t last_acked = 0;
  std::size_t acked_bytes = 0;
  bool paused = false;
};

// What the steps of a finish need, taken on the strand when it is asked for.
struct StreamSession::FinishJob {
  std::shared_ptr<Decode> decode;
  std::optional<ProviderConfig> asr;
  std::optional<ProviderConfig> llm;
  std::vector<std::uint8_t> audio;
  std::string language;
  std::vector<std::string> hotwords;
  bool polish = false;
  std::string system_prompt;
};

// The lane is made from context_, so context_ has to be declared before lane_ in the class:
// members are initialised in the order of their declaration.
StreamSession::StreamSession(StreamContext context)
    : context_(std::move(context)), lane_(std::make_shared<Lane>(context_.recognition->decode_pool())) {}

StreamSession::~StreamSession() { cancel_work(); }

// A step that is already running is not interrupted: it sees `cancelled` before its next
// half-second slice and releases its engine session itself. The pointers are weak, so a decode
// whose owners are gone is simply passed over.
void StreamSession::cancel_work() {
  lane_->cancel();
  for (const std::weak_ptr<Decode>& weak : decodes_) {
    if (const auto decode = weak.lock()) decode->cancelled = true;
  }
  decodes_.clear();
}

std::optional<std::string> StreamSession::next_revision(Recognition& recognition, std::vector<std::string> partials) {
  // Each revision carries the whole text so far: only the newest of a step
  // goes out, and only when it says something new.
  if (partials.empty() || partials.back().empty() || partials.back() == recognition.revision_text) return std::nullopt;
  // With "turn" sent last, a step that yields "turn" and "turn on" sends only "turn on" and raises
  // the number by one.
  recognition.revision_text = std::move(partials.back());
  ++recognition.revision;
  return recognition.revision_text;
}

Outgoing StreamSession::error(std::string message) {
  return event(Json{{"type", "error"}, {"message", std::move(message)}});
}

Outgoing StreamSession::meeting_error(const std::string& meeting_id, const std::string& code, bool recoverable) {
  return event(
      Json{{"type", "meeting_error"}, {"meeting_id", meeting_id}, {"code", code}, {"recoverable", recoverable}});
}

// Marks the place in `out` where a later result belongs. The marker is never sent: route turns it
// into an open entry of outbox_. Ordinary events carry slot 0, so a reserved slot must have
// another number.
std::uint64_t StreamSession::reserve_slot(Events& out) {
  const std::uint64_t slot = next_slot_++;
  Outgoing marker;
  marker.slot = slot;
  out.push_back(std::move(marker));
  return slot;
}

// Takes the marker back when no step was added to fill it; left in place, it would hold back all
// later events. Only the last element is looked at, so nothing may be pushed between reserve_slot
// and this call.
void StreamSession::drop_slot(Events& out) {
  if (!out.empty() && out.back().slot != 0) out.pop_back();
}

// Decides what may leave now. With outbox_ empty, events pass straight through. With slot 1 open,
// the answer to a later pause goes into a ready entry behind it, and further events join that
// entry until another slot is reserved. The events of a command must come through here before the
// step's result is handled, or fill_slot would not find the slot.
Events StreamSession::route(Events out) {
  Events now;
  for (Outgoing& item : out) {
    if (item.slot != 0) {
      outbox_.push_back(Slot{item.slot, false, {}});
    } else if (outbox_.empty()) {
      now.push_back(std::move(item));
    } else {
      if (!outbox_.back().ready) outbox_.push_back(Slot{0, true, {}});
      outbox_.back().events.push_back(std::move(item));
    }
  }
  return now;
}

// Fills one slot and releases the ready entries at the front. With slots 1 and 2 open, filling 2
// first sends nothing; filling 1 then sends its events, those queued in between and those of 2. An
// empty list has to be delivered as well, since that is what frees the entries behind it.
Events StreamSession::fill_slot(std::uint64_t slot, Events events) {
  for (Slot& s : outbox_) {
    if (s.id == slot && !s.ready) {
      s.ready = true;
      s.events = std::move(events);
      break;
    }
  }
  Events now;
  while (!outbox_.empty() && outbox_.front().ready) {
    for (Outgoing& e : outbox_.front().events) now.push_back(std::move(e));
    outbox_.pop_front();
  }
  return now;
}

// The answer does not go through route, so it has to be sent before any command can reserve a
// slot.
std::vector<Outgoing> StreamSession::on_open() {
  const bool asr = context_.recognition->asr_ready();
  const bool llm = context_.recognition->llm_ready();
  // The capability keys are sent at the top level and again inside
  // "capabilities", so readers of either form find them.
  Json capabilities{{"asr", asr},
                    {"llm", llm},
                    {"meeting_promotion_v1", true},
                    {"sequenced_audio_v1", true},
                    {"promotion_at_ms", 180000},
                    {"reconnect_buffer_sec", 30}};
  Json ready{{"type", "ready"}, {"connection_id", context_.connection_id}};
  for (const auto& [key, value] : capabilities.items()) ready[key] = value;
  ready["client"] = "desktop";
  ready["capabilities"] = capabilities;
  return {event(ready)};
}

// Errors pass through route like other answers, so they stay behind the results of earlier
// commands. Once the connection is dropped or closed, input is ignored without an answer.
std::vector<Outgoing> StreamSession::on_text(std::string_view text) {
  if (dropped_ || closed_) return {};
  const auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return route({error("invalid command: not a JSON object")});
  const Json& command = *parsed;
  const auto cmd = command.find("cmd");
  if (cmd == command.end() || !cmd->is_string()) return route({error("invalid command: cmd is missing")});
  const std::string name = cmd->get<std::string>();
  if (name == "start") return route(start(command));
  if (name == "stop") return route(stop(command));
  if (name == "promote_to_meeting") return route(promote(command));
  if (name == "meeting_start_segment") return route(meeting_start_segment(command));
  if (name == "meeting_reconnect") return route(meeting_reconnect(command));
  if (name == "meeting_pause") return route(meeting_pause(command));
  if (name == "meeting_continue") return route(meeting_continue(command));
  if (name == "meeting_stop") return route(meeting_stop(command));
  return route({error("unknown command: " + name.substr(0, 64))});
}

// Decides who recognises an utterance. Without a provider the built-in engine must serve the
// language and be available, otherwise an error text comes back. With a provider and "en" both
// work: the engine shows revisions and the provider gives the final. With a provider and an empty
// language, the provider works alone. A recognition is returned only with an admission, which it
// then holds for its whole life.
Result<std::shared_ptr<StreamSession::Recognition>> StreamSession::new_recognition(
    const std::string& language, const std::vector<std::string>& hotwords, bool polishes) {
  RecognitionService& service = *context_.recognition;
  auto recognition = std::make_shared<Recognition>();
  recognition->language = language;
  recognition->hotwords = hotwords;
  // Copied here, so a change of settings while the user speaks does not change who gives this
  // utterance its text. The language model's settings are read later, in finish.
  recognition->asr = service.settings().get(ProviderKind::Asr);
  Recognizer& builtin = service.builtin();
  // The built-in engine shows revisions while the user speaks when it serves
  // the language; with a provider and no language named, the provider alone
  // decides what was said.
  bool decodes = builtin.serves(language) && (!recognition->asr || !language.empty());
  if (!decodes && !recognition->asr) {
    // Never another language's guess: without a provider for it the
    // session ends here, before the user speaks.
    return make_error("内置识别引擎只识别英语，不支持所选的识别语言“" + language +
                      "”；请管理员在团队工作区配置语音识别 API");
  }
  if (decodes && !builtin.available()) {
    if (!recognition->asr) return make_error(std::string(kEngineUnavailableText));
    decodes = false;  // the provider gives the text, without revisions
  }
  const bool polishes_with_model = polishes && service.settings().get(ProviderKind::Llm).has_value();
  auto admission = service.admit(decodes, recognition->asr.has_value() || polishes_with_model);
  if (!admission) return make_error(std::string(kBusyText));
  recognition->admission = std::move(*admission);
  if (decodes) {
    recognition->decode = std::make_shared<Decode>();
    recognition->decode->engine = &builtin;
    recognition->decode->hotwords = hotwords;
    // Remembered so that cancel_work can reach it. Expired entries are swept out with each
    // addition, which keeps the list short on a long connection.
    decodes_.push_back(recognition->decode);
    std::erase_if(decodes_, [](const std::weak_ptr<Decode>& d) { return d.expired(); });
  }
  return recognition;
}

// dictation_ is set last, once the checks and the admission have passed. A dictation that is
// stopping still counts as running, so a new start is refused until dictation_end has cleared it.
// A paused meeting does not stand in the way.
std::vector<Outgoing> StreamSession::start(const Json& command) {
  if (dictation_) return {error("a session is already running on this connection")};
  if (meeting_ && !meeting_->paused) return {error("a meeting is running on this connection")};
  const auto session_id = text_field(command, "session_id");
  if (!session_id) return {error("invalid start: session_id is required")};
  const auto language = language_field(command);
  if (!language) return {error("invalid start: language is not a language tag")};
  const auto system_prompt = command.find("system_prompt");
  if (system_prompt != command.end() && system_prompt->is_string() &&
      system_prompt->get<std::string>().size() > kMaxSystemPromptBytes) {
    return {error("invalid start: system_prompt is too long")};
  }
  auto dictation = std::make_unique<Dictation>();
  dictation->session_id = *session_id;
  const auto protocol = command.find("stream_protocol");
  // Only this exact name makes on_binary expect a sequence number in front of the PCM. last_seq_
  // goes back to 0, so each dictation may number its frames from 1.
  sequenced_ = protocol != command.end() && protocol->is_string() && *protocol == "sequenced-pcm-v1";
  last_seq_ = 0;
  const auto disable_ai = command.find("disable_ai");
  dictation->polish = !(disable_ai != command.end() && disable_ai->is_boolean() && disable_ai->get<bool>());
  if (system_prompt != command.end() && system_prompt->is_string()) {
    // A prompt of nothing but blanks becomes empty here; polishing, if it is on, is then done by
    // polish_text and not by a language model.
    dictation->system_prompt = std::string(trim_unicode(system_prompt->get<std::string>()));
  }
  std::vector<std::string> hotwords;
  if (const auto list = command.find("hotwords"); list != command.end() && list->is_array()) {
    for (const Json& word : *list) {
      // Counts only the words kept: empty, overlong and non-string entries are skipped without
      // using up one of the 200 places.
      if (hotwords.size() == kMaxHotwords) break;
      if (word.is_string() && !word.get<std::string>().empty() && word.get<std::string>().size() <= 100) {
        hotwords.push_back(word.get<std::string>());
      }
    }
  }
  auto recognition = new_recognition(*language, hotwords, dictation->polish && !dictation->system_prompt.empty());
  if (!recognition) return {error(recognition.error().text)};
  dictation->recognition = std::move(*recognition);
  language_ = *language;
  finish_recording();
  recording_session_ = dictation->session_id;
  dictation_ = std::move(dictation);
  return {};
}

// Adds audio to the recognition and sees to it that one lane step is queued to decode it. Frames
// arriving before that step starts only join `waiting`: three frames of 3200 bytes then reach the
// engine as one batch of 9600 and share one slot. Without a decode, only the provider's copy and
// the byte count grow.
void StreamSession::feed(const std::shared_ptr<Recognition>& recognition, std::span<const std::uint8_t> pcm,
                         PartialsToEvents on_partials, Events& out) {
  Recognition& r = *recognition;
  r.audio_bytes += pcm.size();
  if (r.asr && r.audio.size() + pcm.size() <= kMaxProviderAudioBytes)
    r.audio.insert(r.audio.end(), pcm.begin(), pcm.end());
  if (!r.decode) return;
  const std::shared_ptr<Decode> decode = r.decode;
  {
    std::lock_guard lock(decode->mutex);
    decode->waiting.insert(decode->waiting.end(), pcm.begin(), pcm.end());
    if (decode->step_queued) return;  // the waiting step takes this audio too
    decode->step_queued = true;
  }
  const std::uint64_t slot = reserve_slot(out);
  // The step gets copies of what it needs, because it runs on a pool thread while the session's
  // own fields belong to the strand.
  auto post = context_.post;
  const WorkerPool* pool = &context_.recognition->decode_pool();
  const bool added =
      lane_->add([this, decode, slot, post, pool, on_partials = std::move(on_partials)](const auto& next) {
        std::vector<std::uint8_t> audio;
        {
          std::lock_guard lock(decode->mutex);
          audio.swap(decode->waiting);
          decode->step_queued = false;
        }
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::string> partials;
        (void)decode_audio(*decode, audio, *pool, partials);
        decode->decode_ms += elapsed_ms_since(started);
        // Posted even when there are no partials or the decoding was cancelled: a slot that is
        // never filled would hold back the events behind it.
        post([this, slot, on_partials, partials = std::move(partials)]() mutable {
          return fill_slot(slot, on_partials(std::move(partials)));
        });
        // Called last, because the following step of this recognition uses the same engine session
        // without a lock.
        next();
      });
  if (!added) {
    // The server is stopping.
    drop_slot(out);
    std::lock_guard lock(decode->mutex);
    decode->waiting.clear();
    decode->step_queued = false;
  }
}

// Returns false when the work was cancelled or the pool is stopping, with the session already
// released. 40000 bytes go in as 16000, 16000 and 8000; the flags are checked before each slice
// and once more after the last.
bool StreamSession::decode_audio(Decode& d, std::span<const std::uint8_t> audio, const WorkerPool& pool,
                                 std::vector<std::string>& partials) {
  for (std::size_t at = 0;; at += kSliceBytes) {
    if (d.cancelled || pool.stopping()) {
      d.session.reset();
      return false;
    }
    // Opened before the test for remaining audio, so that an utterance without any audio still has
    // a session for decode_rest to finish.
    if (!d.session) d.session = d.engine->open_session(d.hotwords);
    if (at >= audio.size()) return true;
    for (std::string& partial : d.session->accept_audio(audio.subspan(at, std::min(kSliceBytes, audio.size() - at))))
      partials.push_back(std::move(partial));
  }
}

// Decodes what no earlier step has taken, ends the utterance and moves the engine's answer into
// `result`. After false there is no session left and no answer to deliver.
bool StreamSession::decode_rest(Decode& d, RecognitionResult& result, const WorkerPool& pool) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> rest;
  {
    std::lock_guard lock(d.mutex);
    rest.swap(d.waiting);
    d.step_queued = false;
  }
  if (!decode_audio(d, rest, pool, result.partials)) return false;
  RecognitionEnd end = d.session->finish();
  d.session.reset();  // the decoder goes back to its pool now, not when the connection goes
  d.decode_ms += elapsed_ms_since(started);
  result.partials.insert(result.partials.end(), end.partials.begin(), end.partials.end());
  result.asr_text = std::move(end.text);
  result.error = std::move(end.error);
  result.delay_ms = end.delay_ms;
  result.drop = end.drop;
  result.asr_ms = d.decode_ms;
  result.engine = d.engine->engine();
  result.model = d.engine->model();
  return true;
}

// Asks the speech provider for the text, if there is one, and then polishes it. Without a speech
// provider `result` already carries the built-in engine's text and is only polished. An utterance
// without audio makes no speech call and ends with an empty text, not an error. A failed
// recognition is not polished.
void StreamSession::call_providers(const FinishJob& job, RecognitionResult& result) {
  if (job.asr) {
    result.engine = job.asr->provider;
    result.model = job.asr->model;
    const auto started = std::chrono::steady_clock::now();
    if (!job.audio.empty()) {
      const std::string& language = job.language.empty() ? job.asr->language : job.language;
      auto text = transcribe(*job.asr, job.audio, language, job.hotwords);
      if (text) {
        result.asr_text = std::move(*text);
      } else {
        result.error = "语音识别 API 调用失败（" + describe(text.error()) + "），录音已保留在本机";
      }
    }
    result.asr_ms = elapsed_ms_since(started);
  }
  if (job.polish && !result.error) {
    const auto started = std::chrono::steady_clock::now();
    if (job.llm && !job.system_prompt.empty() && !result.asr_text.empty()) {
      auto polished = complete_chat(*job.llm, job.system_prompt, result.asr_text);
      if (polished) {
        result.llm_text = std::move(*polished);
      } else {
        result.llm_error = "大模型 API 调用失败（" + describe(polished.error()) + "），已保留未润色的识别文字";
      }
    } else {
      result.llm_text = polish_text(result.asr_text, job.hotwords);
    }
    result.llm_ms = elapsed_ms_since(started);
  }
}

// Ends an utterance without blocking the strand and reserves the slot for its outcome. With a
// speech provider the job goes straight to the provider pool. Otherwise a lane step, queued behind
// the audio steps, finishes the decoding and goes on to the provider pool only when a language
// model has text to polish. `on_end` runs where the slot is filled and turns the result into
// events.
void StreamSession::finish(const std::shared_ptr<Recognition>& recognition, bool polish,
                           const std::string& system_prompt, EndToEvents on_end, Events& out) {
  RecognitionService& service = *context_.recognition;
  const std::uint64_t slot = reserve_slot(out);
  auto job = std::make_shared<FinishJob>();
  job->decode = recognition->decode;
  job->asr = recognition->asr;
  job->llm = service.settings().get(ProviderKind::Llm);
  // Moved and not copied, as it may be an hour of audio, 115,200,000 bytes. No audio may be fed to
  // this recognition afterwards.
  job->audio = std::move(recognition->audio);
  job->language = recognition->language;
  job->hotwords = recognition->hotwords;
  job->polish = polish;
  job->system_prompt = system_prompt;
  auto deliver = [this, slot, post = context_.post, on_end = std::move(on_end)](RecognitionResult result) {
    post([this, slot, on_end, result = std::move(result)]() mutable {
      return fill_slot(slot, on_end(std::move(result)));
    });
  };
  // The providers' calls wait on the network: they run on their own pool.
  WorkerPool* providers = &service.provider_pool();
  auto call_out = [job, deliver, providers](RecognitionResult result) {
    auto call = [job, deliver, result]() mutable {
      call_providers(*job, result);
      deliver(std::move(result));
    };
    if (!providers->post(std::move(call))) {
      // The server is stopping.
      RecognitionResult refused;
      refused.error = std::string(kBusyText);
      deliver(std::move(refused));
    }
  };
  if (job->asr) {
    // The provider's text is the final: the built-in decoder's work ends
    // with the stop, whatever it still had to decode, and the final does not
    // wait for it.
    if (const std::shared_ptr<Decode> decode = job->decode) {
      // Set before the clean-up step is queued, so that a step in the middle of a backlog stops at
      // its next slice.
      decode->cancelled = true;
      (void)lane_->add([decode](const auto& next) {
        {
          std::lock_guard lock(decode->mutex);
          decode->waiting.clear();
        }
        // Released in a step and not on the strand, since an earlier step may still be decoding
        // with it.
        decode->session.reset();
        next();
      });
    }
    call_out(RecognitionResult{});
    return;
  }
  const WorkerPool* decoders = &service.decode_pool();
  const bool added = lane_->add([job, deliver, call_out, decoders](const auto& next) {
    RecognitionResult result;
    // Cancelled: the client went or the server stops, nobody waits for an answer.
    if (job->decode && !decode_rest(*job->decode, result, *decoders)) {
      next();
      return;
    }
    // Only this case needs the network. An empty text, a missing prompt or no model is settled
    // here with polish_text, without taking up a provider worker.
    const bool language_model = job->polish && job->llm && !job->system_prompt.empty();
    if (language_model && !result.error && !result.drop && !result.asr_text.empty()) {
      call_out(std::move(result));
    } else {
      if (job->polish && !result.error) {
        const auto started = std::chrono::steady_clock::now();
        result.llm_text = polish_text(result.asr_text, job->hotwords);
        result.llm_ms = elapsed_ms_since(started);
      }
      deliver(std::move(result));
    }
    next();
  });
  if (!added) drop_slot(out);
}

// `duration_sec` covers all audio received by the time this runs, which may be more than the step
// had decoded.
Events StreamSession::dictation_partials(const std::shared_ptr<Recognition>& recognition,
                                         std::vector<std::string> partials) {
  const auto text = next_revision(*recognition, std::move(partials));
  if (!text) return {};
  return {event(Json{{"type", "transcript"},
                     {"text", *text},
                     {"revision", recognition->revision},
                     {"is_final", false},
                     {"duration_sec", seconds_of(recognition->audio_bytes)}})};
}

// Clearing dictation_ lets the next start in; the comparison makes sure that it is this
// recognition's dictation. Revisions left over go out before the final, and the delay applies to
// the last event alone.
Events StreamSession::dictation_end(const std::shared_ptr<Recognition>& recognition, RecognitionResult result) {
  if (dictation_ && dictation_->recognition == recognition) dictation_.reset();
  Events out = dictation_partials(recognition, std::move(result.partials));
  if (result.drop) {
    out.push_back(Outgoing{"", result.delay_ms, true});
    return out;
  }
  Outgoing last;
  if (result.error) {
    last = error(*result.error);
  } else {
    Json final{{"type", "final"},
               {"asr_text", result.asr_text},
               {"llm_text", result.llm_text},
               {"duration_sec", seconds_of(recognition->audio_bytes)},
               {"asr_ms", result.asr_ms},
               {"llm_ms", result.llm_ms},
               {"asr_engine", result.engine},
               {"asr_model", result.model}};
    if (result.llm_error) final["llm_error"] = *result.llm_error;
    last = event(final);
  }
  last.delay_ms = result.delay_ms;
  out.push_back(std::move(last));
  return out;
}

// A stop without a usable session_id ends whichever dictation is running; only a different id is
// refused. dictation_ stays, marked as stopping, until dictation_end runs, so that a second stop
// or a new start in the meantime is refused.
std::vector<Outgoing> StreamSession::stop(const Json& command) {
  if (!dictation_ || dictation_->stopping) return {error("no session is running")};
  const auto session_id = text_field(command, "session_id");
  if (session_id && *session_id != dictation_->session_id)
    return {error("unknown session: stop names another session")};
  // From here on_binary feeds it no more audio. finish relies on that, because it moves the
  // collected audio away.
  dictation_->stopping = true;
  finish_recording();
  const std::shared_ptr<Recognition> recognition = dictation_->recognition;
  std::vector<Outgoing> out;
  finish(
      recognition, dictation_->polish, dictation_->system_prompt,
      [this, recognition](RecognitionResult result) { return dictation_end(recognition, std::move(result)); }, out);
  return out;
}

std::vector<Outgoing> StreamSession::on_binary(std::span<const std::uint8_t> frame) {
  if (dropped_ || closed_) return {};
  std::int64_t seq = 0;
  std::span<const std::uint8_t> pcm = frame;
  if (sequenced_) {
    if (frame.size() < 8) return route({error("invalid audio frame: shorter than its sequence number")});
    std::uint64_t value = 0;
    // The number is big-endian: the bytes 0 0 0 0 0 0 1 2 give 1 * 256 + 2 = 258.
    for (int i = 0; i < 8; ++i) value = (value << 8) | frame[static_cast<std::size_t>(i)];
    // Zero is refused, as last_seq_ uses it for "no frame yet". Up to 2^53 a double holds every
    // integer exactly, so the numbers survive JSON readers that keep them as doubles.
    if (value == 0 || value > (std::uint64_t{1} << 53)) return route({error("invalid audio frame sequence")});
    seq = static_cast<std::int64_t>(value);
    pcm = frame.subspan(8);
  }
  std::vector<Outgoing> out;
  // A running meeting always has numbered frames, because open_segment switches sequenced_ on.
  if (meeting_ && !meeting_->paused) {
    meeting_audio(seq, pcm, out);
  } else if (dictation_ && !dictation_->stopping) {
    if (sequenced_) {
      if (seq <= last_seq_) return out;  // a frame sent again
      last_seq_ = seq;
    }
    dictation_audio(pcm, out);
  } else if (!warned_audio_before_start_) {
    warned_audio_before_start_ = true;
    out.push_back(error("audio received before start"));
  }
  return route(std::move(out));
}

void StreamSession::dictation_audio(std::span<const std::uint8_t> pcm, std::vector<Outgoing>& out) {
  Dictation& d = *dictation_;
  if (context_.control) {
    recording_.insert(recording_.end(), pcm.begin(), pcm.end());
    ++recording_frames_;
  }
  const std::shared_ptr<Recognition> recognition = d.recognition;
  feed(
      recognition, pcm,
      [this, recognition](std::vector<std::string> partials) {
        return dictation_partials(recognition, std::move(partials));
      },
      out);
}

// Hands the collected audio to the test control under the name it was recorded for. An empty name
// means that no recording is open, so a second call records nothing. Callers must run it before
// they set a new name.
void StreamSession::finish_recording() {
  if (context_.control && !recording_session_.empty()) {
    context_.control->record_audio(context_.connection_id, recording_session_, recording_frames_, recording_);
  }
  recording_session_.clear();
  recording_.clear();
  recording_frames_ = 0;
}

// closed_ is set first, so no further command or frame is taken. The recording is still handed
// over, however far it got.
void StreamSession::on_close() {
  closed_ = true;
  // The client went: what it would have been answered is not worked out.
  cancel_work();
  dictation_.reset();
  finish_recording();
}

// Requires meeting_ to be set. For answers that come later it is called up front and the copy is
// kept, because meeting_ may be another segment or gone by then.
Json StreamSession::segment_fields(const char* type) const {
  const MeetingRun& m = *meeting_;
  return Json{
      {"type", type}, {"meeting_id", m.meeting_id}, {"segment_id", m.segment_id}, {"segment_index", m.segment_index}};
}

// Makes a new segment the current one and returns an error event for the caller to send after its
// own answers, or none. A promotion passes its running recognition; otherwise a new one is
// requested in the language of the last start, without hotwords or polishing. If that is refused,
// the segment runs without recognition: its audio is still acknowledged and its final is empty.
// The previous segment must be closed first, as it is overwritten here.
std::optional<Outgoing> StreamSession::open_segment(const std::string& meeting_id, std::int64_t index,
                                                    std::int64_t start_offset_ms, std::int64_t first_frame_seq,
                                                    std::shared_ptr<Recognition> recognition) {
  auto run = std::make_unique<MeetingRun>();
  run->meeting_id = meeting_id;
  run->segment_index = index;
  run->segment_id = meeting_id + "-segment-" + std::to_string(index);
  run->start_offset_ms = start_offset_ms;
  run->first_frame_seq = first_frame_seq;
  run->last_acked = first_frame_seq - 1;
  std::optional<Outgoing> refusal;
  if (recognition) {
    run->recognition = std::move(recognition);
  } else if (auto fresh = new_recognition(language_, {}, false)) {
    run->recognition = std::move(*fresh);
  } else if (fresh.error().text == kBusyText) {
    // The segment's audio goes without recognition; the meeting goes on.
    refusal = meeting_error(meeting_id, "recognition_busy", true);
  }
  // A promoted recognition has already taken the dictation's audio, which counts towards the
  // segment's length. A new one gives 0.
  if (run->recognition) run->segment_bytes = run->recognition->audio_bytes;
  meeting_ = std::move(run);
  sequenced_ = true;
  finish_recording();
  recording_session_ = meeting_->segment_id;
  return refusal;
}

// Gathers frames into contiguous ranges for acknowledgement. Frames 5 to 14 of 3200 bytes each
// reach 32000 bytes and are confirmed together. If frame 9 follows 7, the range up to 7 is
// confirmed at once and a new one begins at 9.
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
  const std::shared_ptr<Recognition> recognition = m.recognition;
  const Json fields = segment_fields("meeting_segment_transcript");
  const std::int64_t start_offset = m.start_offset_ms;
  if (recognition) {
    feed(
        recognition, pcm,
        [recognition, fields, start_offset](std::vector<std::string> partials) -> Events {
          const auto text = next_revision(*recognition, std::move(partials));
          if (!text) return {};
          Json message = fields;
          message["stable_text"] = "";
          message["draft_text"] = *text;
          message["revision"] = recognition->revision;
          message["is_definite"] = false;
          message["start_offset_ms"] = start_offset;
          // Multiplying before dividing keeps the milliseconds: 3200 bytes give 3200000 / 32000 =
          // 100.
          message["end_offset_ms"] =
              start_offset + static_cast<std::int64_t>(recognition->audio_bytes * 1000 / kBytesPerSecond);
          return {event(message)};
        },
        out);
  }
  if (context_.drop_after_meeting_frames > 0 && ++meeting_frames_ >= context_.drop_after_meeting_frames) {
    // A lost network: the frames of the open range stay unacknowledged.
    dropped_ = true;
    out.push_back(Outgoing{"", 0, true});
    return;
  }
  if (m.range_bytes >= kAckBytes) flush_ack(out);
}

// Confirms the open range and closes it; without one it sends nothing. The meeting book is brought
// to the same frame, so that a later connection can go on from there. With a start offset of 60000
// ms and 96000 bytes confirmed, it notes 63000 ms.
void StreamSession::flush_ack(std::vector<Outgoing>& out) {
  if (!meeting_ || meeting_->range_bytes == 0) return;
  MeetingRun& m = *meeting_;
  Json ack{{"type", "meeting_audio_ack"},    {"meeting_id", m.meeting_id}, {"first_frame_seq", m.range_first},
           {"last_frame_seq", m.range_last}, {"segment_id", m.segment_id}, {"segment_index", m.segment_index}};
  out.push_back(event(ack));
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

// Ends the running segment: confirms the open range, marks the segment paused and arranges for its
// final. A segment already paused is left alone, so a pause followed by a stop gives one final and
// not two.
void StreamSession::close_segment(std::vector<Outgoing>& out) {
  if (!meeting_ || meeting_->paused) return;
  flush_ack(out);
  MeetingRun& m = *meeting_;
  m.paused = true;
  finish_recording();
  const std::shared_ptr<Recognition> recognition = m.recognition;
  const Json fields = segment_fields("meeting_segment_final");
  const std::string meeting_id = m.meeting_id;
  const std::int64_t start_offset = m.start_offset_ms;
  const std::int64_t end_offset = start_offset + static_cast<std::int64_t>(m.segment_bytes * 1000 / kBytesPerSecond);
  auto final_event = [recognition, fields, start_offset, end_offset](const std::string& text) {
    Json message = fields;
    message["stable_text"] = text;
    // The final counts as one more revision: after revision 4 it is 5. A segment without
    // recognition has sent no revision, so its final is 1.
    message["revision"] = recognition ? ++recognition->revision : 1;
    message["start_offset_ms"] = start_offset;
    message["end_offset_ms"] = end_offset;
    return event(message);
  };
  if (!recognition) {
    out.push_back(final_event(""));
    return;
  }
  finish(
      recognition, false, "",
      [final_event, meeting_id](const RecognitionResult& result) {
        Events events;
        // The error does not replace the final here: one with an empty text follows, so the
        // segment still gets its end event.
        if (result.error) events.push_back(meeting_error(meeting_id, "recognition_failed", true));
        events.push_back(final_event(result.error ? std::string() : result.asr_text));
        return events;
      },
      out);
}

std::vector<Outgoing> StreamSession::promote(const Json& command) {
  const std::string meeting_id = text_field(command, "meeting_id").value_or("");
  const auto input_session_id = text_field(command, "input_session_id");
  const auto elapsed_ms = integer_field(command, "elapsed_ms", 0);
  if (meeting_id.empty() || !input_session_id || !elapsed_ms) {
    return {meeting_error(meeting_id, "invalid_promotion", false)};
  }
  // The boundary is a frame number, so a dictation without the sequenced protocol cannot be
  // promoted. Neither can one that is stopping, since its audio has already gone to finish.
  if (!dictation_ || dictation_->stopping || dictation_->session_id != *input_session_id || !sequenced_) {
    return {meeting_error(meeting_id, "promotion_unavailable", true)};
  }
  if (context_.meetings && context_.meetings->get(meeting_id)) {
    return {meeting_error(meeting_id, "meeting_exists", false)};
  }
  // The dictation's recognition goes on as the meeting's first segment. The
  // boundary is the last frame the dictation took (the client's promotion
  // barrier names the same frame); the meeting takes every later one.
  std::unique_ptr<Dictation> d = std::move(dictation_);
  // With last_seq_ at 120, the dictation keeps the frames up to 120 and the meeting's first frame
  // is 121.
  const std::int64_t boundary = last_seq_;
  (void)open_segment(meeting_id, 0, 0, boundary + 1, std::move(d->recognition));
  if (context_.meetings) {
    context_.meetings->put(meeting_id, MeetingBook::Entry{context_.credential_id, boundary, *elapsed_ms, 0});
  }
  return {event(Json{{"type", "meeting_promotion_accepted"},
                     {"meeting_id", meeting_id},
                     {"segment_id", meeting_->segment_id},
                     {"boundary_frame_seq", boundary},
                     {"duration_sec", static_cast<double>(*elapsed_ms) / 1000.0}})};
}

// Serves both a new meeting and the next segment of the running one, which is closed first.
// Another meeting may take over only while the current one is paused. The old segment's final
// comes first, then the accepted and started events, and last a busy error if the new segment got
// no recognition.
std::vector<Outgoing> StreamSession::meeting_start_segment(const Json& command) {
  const std::string meeting_id = text_field(command, "meeting_id").value_or("");
  const auto index = integer_field(command, "segment_index", 0);
  const auto offset = integer_field(command, "start_offset_ms", 0);
  const auto first = integer_field(command, "first_frame_seq", 1);
  if (meeting_id.empty() || !index || !offset || !first)
    return {meeting_error(meeting_id, "invalid_segment_start", false)};
  if (dictation_) return {meeting_error(meeting_id, "dictation_running", true)};
  if (meeting_ && meeting_->meeting_id != meeting_id && !meeting_->paused) {
    return {meeting_error(meeting_id, "meeting_already_active", true)};
  }
  if (context_.meetings) {
    const auto entry = context_.meetings->get(meeting_id);
    if (entry && entry->credential_id != context_.credential_id)
      return {meeting_error(meeting_id, "meeting_forbidden", false)};
  }
  std::vector<Outgoing> out;
  close_segment(out);
  const auto refusal = open_segment(meeting_id, *index, *offset, *first, nullptr);
  if (context_.meetings) {
    context_.meetings->put(meeting_id, MeetingBook::Entry{context_.credential_id, *first - 1, *offset, *index});
  }
  Json accepted = segment_fields("meeting_start_accepted");
  accepted["start_offset_ms"] = *offset;
  accepted["first_frame_seq"] = *first;
  Json started = accepted;
  started["type"] = "meeting_segment_started";
  out.push_back(event(accepted));
  out.push_back(event(started));
  if (refusal) out.push_back(*refusal);
  return out;
}

// Takes up a meeting with a new segment, usually on a new connection. The client's number decides
// where the audio resumes: 200 makes 201 the first frame. The time offset comes from the meeting
// book, which flush_ack moves on with each acknowledgement; a meeting the book does not know
// starts at 0.
std::vector<Outgoing> StreamSession::meeting_reconnect(const Json& command) {
  const std::string meeting_id = text_field(command, "meeting_id").value_or("");
  const auto last_acked = integer_field(command, "last_acked_frame_seq", 0);
  const auto next_index = integer_field(command, "next_segment_index", 0);
  if (meeting_id.empty() || !last_acked || !next_index) return {meeting_error(meeting_id, "invalid_reconnect", false)};
  if (dictation_ || (meeting_ && !meeting_->paused)) return {meeting_error(meeting_id, "meeting_already_active", true)};
  std::int64_t offset = 0;
  if (context_.meetings) {
    const auto entry = context_.meetings->get(meeting_id);
    if (entry && entry->credential_id != context_.credential_id)
      return {meeting_error(meeting_id, "meeting_forbidden", false)};
    if (entry) offset = entry->elapsed_ms;
  }
  // Frames after the client's last acknowledged one were never confirmed, so
  // the client sends them again and they are taken as new.
  const auto refusal = open_segment(meeting_id, *next_index, offset, *last_acked + 1, nullptr);
  if (context_.meetings) {
    context_.meetings->put(meeting_id, MeetingBook::Entry{context_.credential_id, *last_acked, offset, *next_index});
  }
  Json started = segment_fields("meeting_segment_started");
  started["start_offset_ms"] = offset;
  started["first_frame_seq"] = *last_acked + 1;
  std::vector<Outgoing> out{
      event(Json{{"type", "meeting_reconnect_accepted"}, {"meeting_id", meeting_id}, {"last_frame_seq", *last_acked}}),
      event(started)};
  if (refusal) out.push_back(*refusal);
  return out;
}

// The state event comes after the segment's final, because route keeps it behind the slot that
// close_segment reserved. Pausing twice is answered twice but closes the segment once.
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

// The new segment starts where the paused one ended: from 60000 ms with 160000 bytes received, the
// offset is 60000 + 5000 = 65000. The pause confirmed the open range, so the next frame is
// last_acked + 1.
std::vector<Outgoing> StreamSession::meeting_continue(const Json& command) {
  const std::string meeting_id = text_field(command, "meeting_id").value_or("");
  if (!meeting_ || meeting_->meeting_id != meeting_id || !meeting_->paused) {
    return {meeting_error(meeting_id, "meeting_not_paused", true)};
  }
  const std::int64_t index = meeting_->segment_index + 1;
  const std::int64_t offset =
      meeting_->start_offset_ms + static_cast<std::int64_t>(meeting_->segment_bytes * 1000 / kBytesPerSecond);
  const std::int64_t first = meeting_->last_acked + 1;
  const auto refusal = open_segment(meeting_id, index, offset, first, nullptr);
  Json started = segment_fields("meeting_segment_started");
  started["start_offset_ms"] = offset;
  started["first_frame_seq"] = first;
  std::vector<Outgoing> out{
      event(started),
      event(Json{
          {"type", "meeting_state"}, {"meeting_id", meeting_id}, {"state", "recording"}, {"segment_index", index}})};
  if (refusal) out.push_back(*refusal);
  return out;
}

std::vector<Outgoing> StreamSession::meeting_stop(const Json& command) {
  const std::string meeting_id = text_field(command, "meeting_id").value_or("");
  if (!meeting_ || meeting_->meeting_id != meeting_id) {
    // A meeting whose connection was lost may be ended from a new one.
    if (!meeting_id.empty() && context_.meetings) {
      // Here only the book's entry is removed, as this connection has no segment to finish. A
      // meeting of another credential gets the same answer as an unknown one.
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
  // Read before meeting_ is released. The segment's final may still be in the making; its callback
  // holds its own copies and does not need meeting_.
  const std::int64_t index = meeting_->segment_index;
  meeting_.reset();
  // Erased after close_segment, whose last acknowledgement would otherwise write the entry again.
  if (context_.meetings) context_.meetings->erase(meeting_id);
  out.push_back(
      event(Json{{"type", "meeting_state"}, {"meeting_id", meeting_id}, {"state", "ended"}, {"segment_index", index}}));
  return out;
}

}  // namespace murla::server
