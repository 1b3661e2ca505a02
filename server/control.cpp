/*
 * Holds the injected faults, the request log and the recorded audio that the control endpoints set
 * and read back. A control body is parsed and checked in full before the stored faults change, and
 * later requests draw on them through take_fault(). One mutex covers the three collections, while
 * the token is fixed at construction and read without it. At its limit the request log discards
 * its oldest entries, whereas the audio store turns new recordings away. The redact functions
 * touch no shared state and prepare the copies that go into the log.
 */
#include "server/control.h"

#include "base/base64.h"
#include "server/recognizer.h"
#include "server/secrets.h"

namespace murla::server {
namespace {

// Past this the oldest entries go first: storing request 501 drops the first one.
constexpr std::size_t kMaxRecordedRequests = 500;
// Compared with the size of one body in bytes: 65536 bytes are still kept, while 65537 are logged
// as "<65537 bytes>".
constexpr std::size_t kMaxRecordedBody = std::size_t{64} * 1024;
constexpr std::size_t kMaxRecordedAudioBytes = std::size_t{64} * 1024 * 1024;

// An absent or null key leaves `out` at the value it came with, so that value serves as the
// default. A failed conversion is caught and reported under its key, such as "invalid status".
template <class T>
Status read_optional(const Json& object, const char* key, T& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  try {
    out = it->get<T>();
  } catch (const std::exception&) {
    return make_error(std::string("invalid ") + key);
  }
  return {};
}

}  // namespace

// An unset token matches nothing. Without the emptiness check, a request presenting no token would
// compare equal to it.
bool ControlState::token_matches(std::string_view presented) const {
  return !token_.empty() && constant_time_equal(presented, token_);
}

// The new list replaces the old one as a whole, and only after every item has passed: an error in
// the third fault leaves the previous list in force. An empty array is accepted and has the effect
// of clear_faults().
Status ControlState::set_faults(const Json& body) {
  if (!body.is_object() || !body.contains("faults") || !body["faults"].is_array()) {
    return make_error("expected {\"faults\": [...]}");
  }
  std::vector<Fault> faults;
  for (const Json& item : body["faults"]) {
    if (!item.is_object()) return make_error("every fault must be an object");
    Fault f;
    // The braced list is evaluated completely before the loop starts, so every field is read even
    // after one fails, and the error returned is the first in list order. The key "times" fills
    // `remaining`.
    for (auto status :
         {read_optional(item, "method", f.method), read_optional(item, "path", f.path),
          read_optional(item, "path_is_prefix", f.path_is_prefix), read_optional(item, "status", f.status),
          read_optional(item, "body", f.body), read_optional(item, "content_type", f.content_type),
          read_optional(item, "delay_ms", f.delay_ms), read_optional(item, "drop", f.drop),
          read_optional(item, "oversize_bytes", f.oversize_bytes), read_optional(item, "chunked", f.chunked),
          read_optional(item, "redirect", f.redirect), read_optional(item, "drop_after_ready", f.drop_after_ready),
          read_optional(item, "drop_after_meeting_frames", f.drop_after_meeting_frames),
          read_optional(item, "times", f.remaining), read_optional(item, "accept_events", f.accept_events)}) {
      if (!status) return status;
    }
    if (f.path.empty() || f.path[0] != '/') return make_error("a fault needs a path beginning with /");
    if (f.status != 0 && (f.status < 100 || f.status > 599)) return make_error("invalid status");
    if (f.delay_ms < 0 || f.delay_ms > 120000) return make_error("invalid delay_ms");
    if (f.oversize_bytes < 0 || f.oversize_bytes > std::int64_t{64} * 1024 * 1024)
      return make_error("invalid oversize_bytes");
    if (f.drop_after_meeting_frames < 0) return make_error("invalid drop_after_meeting_frames");
    // take_fault() counts down positive values only, so "times": 0 is stored as -1 and means the
    // same as leaving the key out: until cleared.
    if (f.remaining == 0) f.remaining = -1;
    faults.push_back(std::move(f));
  }
  // Parsing is finished here, so the lock is held for the exchange alone and not while a large
  // body is checked.
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
  return {};
}

void ControlState::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// Faults are tried in the order they were set, so a prefix fault hides an exact one listed after
// it for as long as it lasts. A match also spends one use, so call this once per request.
std::optional<Fault> ControlState::take_fault(std::string_view method, std::string_view path) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->method.empty() && it->method != method) continue;
    const bool matches = it->path_is_prefix ? path.starts_with(it->path) : path == it->path;
    if (!matches) continue;
    // The copy is made first because erase() destroys the entry. With a count of 2, the first
    // match leaves 1; the second reaches 0, removes the entry and still returns its copy.
    Fault fault = *it;
    if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

void ControlState::record_request(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  while (requests_.size() > kMaxRecordedRequests) requests_.pop_front();
}

Json ControlState::requests_json() {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const RecordedRequest& r : requests_) {
    Json headers = Json::object();
    // A JSON object holds one value per name, so of repeated headers only the last one recorded
    // shows up here.
    for (const auto& [name, value] : r.headers) headers[name] = value;
    list.push_back(
        Json{{"method", r.method}, {"target", r.target}, {"headers", headers}, {"body", r.body}, {"at_ms", r.at_ms}});
  }
  return Json{{"requests", list}};
}

void ControlState::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void ControlState::record_audio(const std::string& connection_id, const std::string& session_id, std::int64_t frames,
                                const std::vector<std::uint8_t>& pcm) {
  std::lock_guard lock(mutex_);
  // A recording that does not fit is left out whole, not cut short, and the total stays as it was.
  // With 60 MiB held, one of 5 MiB is dropped, but a following one of 4 MiB still fits exactly.
  if (audio_bytes_ + pcm.size() > kMaxRecordedAudioBytes) return;
  audio_bytes_ += pcm.size();
  audio_.push_back(RecordedAudio{connection_id, session_id, frames, pcm});
}

Json ControlState::audio_json() {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const RecordedAudio& a : audio_) {
    list.push_back(Json{{"connection_id", a.connection_id},
                        {"session_id", a.session_id},
                        {"frames", a.frames},
                        {"bytes", a.pcm.size()},
                        {"pcm_base64", encode_base64(a.pcm)}});
  }
  return Json{{"sessions", list}};
}

void ControlState::clear_audio() {
  std::lock_guard lock(mutex_);
  audio_.clear();
  // The total must go back to zero with the recordings, or record_audio() would go on refusing new
  // ones for space that is already free.
  audio_bytes_ = 0;
}

// Returns either all the scripts or the first error, so a caller does not have to deal with a
// partly read list.
Result<std::vector<Script>> parse_scripts(const Json& body) {
  if (!body.is_object() || !body.contains("scripts") || !body["scripts"].is_array()) {
    return make_error("expected {\"scripts\": [...]}");
  }
  std::vector<Script> scripts;
  for (const Json& item : body["scripts"]) {
    if (!item.is_object()) return make_error("every script must be an object");
    Script s;
    std::string error;
    for (auto status :
         {read_optional(item, "revisions", s.revisions), read_optional(item, "final", s.final_text),
          read_optional(item, "error", error), read_optional(item, "delay_ms", s.delay_ms),
          read_optional(item, "drop_before_final", s.drop_before_final), read_optional(item, "decode_ms", s.decode_ms),
          read_optional(item, "revision_ms", s.revision_ms)}) {
      if (!status) return status.take_error();
    }
    // An empty "error" counts as none, so the script's own error field is assigned only for real
    // text.
    if (!error.empty()) s.error = error;
    if (s.delay_ms < 0 || s.delay_ms > 120000) return make_error("invalid delay_ms");
    if (s.decode_ms < 0 || s.decode_ms > 120000) return make_error("invalid decode_ms");
    if (s.revision_ms < 1 || s.revision_ms > 60000) return make_error("invalid revision_ms");
    scripts.push_back(std::move(s));
  }
  return scripts;
}

// Keeps the scheme readable and digests what follows the first space: "Bearer abc" becomes "Bearer
// sha256:" and the digest of "abc". A value without a space may be a bare secret, so it is
// digested entirely.
std::string redact_authorization(std::string_view value) {
  const auto space = value.find(' ');
  const std::string_view scheme = space == std::string_view::npos ? std::string_view{} : value.substr(0, space);
  const std::string_view secret = space == std::string_view::npos ? value : value.substr(space + 1);
  return std::string(scheme) + (scheme.empty() ? "" : " ") + "sha256:" + sha256_hex(secret);
}

// Only the item carrying the ticket changes: "a, murla-ticket.xyz" becomes "a,
// murla-ticket.sha256:" and the digest of "xyz". Equal tickets give equal digests, so log entries
// can still be matched to each other.
std::string redact_subprotocols(std::string_view value) {
  constexpr std::string_view kTicketPrefix = "murla-ticket.";
  std::string out;
  std::size_t at = 0;
  // `at` may equal the size after a trailing comma; substr() accepts that position and yields an
  // empty last item, and the missing comma then ends the loop.
  while (at <= value.size()) {
    const auto comma = value.find(',', at);
    std::string_view item = value.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    if (!out.empty()) out += ", ";
    out += item.starts_with(kTicketPrefix)
               ? std::string(kTicketPrefix) + "sha256:" + sha256_hex(item.substr(kTicketPrefix.size()))
               : std::string(item);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return out;
}

std::string redact_body(std::string_view body) {
  // The size is checked before parsing, so an oversized body costs no JSON work and leaves only
  // its length in the log.
  if (body.size() > kMaxRecordedBody) return "<" + std::to_string(body.size()) + " bytes>";
  auto json = parse_json(body);
  // Only a string "invite_code" at the top level is replaced, and the body is then written out
  // again in compact form. Any other body, JSON or not, is returned byte for byte.
  if (json && json->is_object() && json->contains("invite_code") && (*json)["invite_code"].is_string()) {
    (*json)["invite_code"] = "sha256:" + sha256_hex((*json)["invite_code"].get<std::string>());
    return compact_json(*json);
  }
  return std::string(body);
}

}  // namespace murla::server
