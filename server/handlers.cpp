/*
 * Answers the workspace server's HTTP requests: handlers check their input, call the store or the
 * recognition service and turn the result into a reply. A device trades an invite code for a
 * bearer token in enroll, and bearer later finds the credential by that token's hash. A ticket
 * from stream_ticket is spent once in redeem_stream_ticket. For administration, admin_gate runs
 * the cross-site check, the failure limiter and admin_ok in that order. The invite and member
 * handlers check no credentials themselves, so the caller has to run admin_gate first. The ticket
 * and challenge tables each have their own mutex.
 */
#include "server/handlers.h"

#include <algorithm>
#include <cctype>
#include <span>

#include "base/admin_proof.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/feedback_rules.h"
#include "base/logging.h"
#include "base/text.h"
#include "base/uuid.h"
#include "server/secrets.h"

namespace murla::server {
namespace {

constexpr std::string_view kTarget = "murla::server";
using feedback_rules::kMaxImageBytes;
using feedback_rules::kMaxImagesBytes;
constexpr std::size_t kMaxEventsPerBatch = 1000;

// Accepts "FB-" followed by 8 to 32 characters, since the total of 11 to 35 includes the prefix.
// Lowercase letters fail; the id is not folded to upper case first.
bool is_ticket_id(std::string_view text) {
  if (text.size() < 11 || text.size() > 35 || !text.starts_with("FB-")) return false;
  return std::all_of(text.begin() + 3, text.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool is_ascii_id(std::string_view text, std::size_t max) {
  return !text.empty() && text.size() <= max && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

// A missing member and one of another type both give nullopt, so callers answer the two alike. An
// empty string is still a value, and callers that need text must test for it.
std::optional<std::string> string_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> integer_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return json_integer(*it);
}

// Carries no code: the store was given only its hash, and create_invite adds the plain code to its
// own reply.
Json invite_json(const Invite& invite) {
  return Json{{"invite_id", invite.invite_id}, {"label", invite.label},           {"use_count", invite.use_count},
              {"max_uses", invite.max_uses},   {"expires_at", invite.expires_at}, {"revoked", invite.revoked}};
}

Json member_json(const Credential& c) {
  return Json{{"credential_id", c.credential_id},
              {"user_name", c.user_name},
              {"device_label", c.device_label},
              {"role", c.role},
              {"revoked", c.revoked},
              {"last_used_at", c.last_used_at ? Json(*c.last_used_at) : Json("")}};
}

Json ticket_json(const FeedbackTicket& t) {
  Json attachments = Json::array();
  for (const FeedbackAttachment& a : t.attachments) {
    attachments.push_back(Json{{"attachment_id", a.attachment_id},
                               {"mime_type", a.mime_type},
                               {"byte_size", a.byte_size},
                               {"created_at", a.created_at}});
  }
  return Json{{"ticket_id", t.ticket_id},  {"category", t.category},     {"severity", t.severity},
              {"status", t.status},        {"created_at", t.created_at}, {"updated_at", t.updated_at},
              {"attachments", attachments}};
}

// 429 for a held-back client, saying when the next attempt is checked.
HttpResponse too_many_attempts(const FailureLimiter::Admission& admission, std::string_view message) {
  HttpResponse response = error_reply(429, "too_many_attempts", message);
  // Retry-After counts whole seconds, so the wait is rounded up: 1 ms gives 1, 1001 ms gives 2.
  // The lower bound of 1 also covers a Trial admission, whose retry_after_ms is 0.
  const std::int64_t seconds = std::max<std::int64_t>(1, (admission.retry_after_ms + 999) / 1000);
  response.headers.emplace_back("Retry-After", std::to_string(seconds));
  return response;
}

}  // namespace

// Runs of ASCII white space become one space and the ends are trimmed, so "  Ann   Lee " gives
// "Ann Lee". An empty result is the only sign of refusal: for a blank or undecodable text, one
// over max_chars or one with a control character. Callers must test for it.
std::string checked_label(std::string_view text, std::size_t max_chars) {
  std::string joined;
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!joined.empty()) joined.push_back(' ');
    joined += piece;
    piece.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      flush();
    } else {
      piece.push_back(c);
    }
  }
  flush();
  // The limit is in code points, not bytes, so 80 two-byte letters (160 bytes) fit a limit of 80.
  // Surplus spaces are gone by now and do not count.
  const auto points = code_points(joined);
  if (!points || points->empty() || points->size() > max_chars) return {};
  if (std::any_of(points->begin(), points->end(), is_control)) return {};
  return joined;
}

// Gives the caller the plain ticket and keeps only its hash, bound to the credential and a
// deadline. Expired entries are dropped on this occasion, so the table needs no timer.
std::string TicketBook::issue(const std::string& credential_id) {
  const std::int64_t now = monotonic_ms();
  std::string ticket = random_token(36);  // 48 characters
  std::lock_guard lock(mutex_);
  prune(now);
  tickets_[sha256_hex(ticket)] = Entry{credential_id, now + kLifetimeMs};
  return ticket;
}

// Lookup and removal happen under one lock, so of two requests with the same ticket just one gets
// the credential id. An unknown, a used and an expired ticket all give nullopt.
std::optional<std::string> TicketBook::redeem(std::string_view ticket) {
  const std::int64_t now = monotonic_ms();
  std::lock_guard lock(mutex_);
  // Pruning first means that an entry found below is still within its lifetime; without it the
  // deadline would have to be tested here.
  prune(now);
  const auto it = tickets_.find(sha256_hex(ticket));
  if (it == tickets_.end()) return std::nullopt;
  std::string credential_id = it->second.credential_id;
  tickets_.erase(it);
  return credential_id;
}

// The caller holds mutex_. A ticket whose deadline equals `now` is already expired.
void TicketBook::prune(std::int64_t now) {
  std::erase_if(tickets_, [&](const auto& item) { return item.second.expires_at <= now; });
}

// The number of open challenges is bounded. When the table is still full after the expired ones
// are gone, the one that expires first gives way, and its holder has to ask for a new nonce.
std::string ChallengeBook::issue() {
  const std::int64_t now = monotonic_ms();
  std::string nonce = random_token(32);
  std::lock_guard lock(mutex_);
  std::erase_if(expiry_, [&](const auto& item) { return item.second <= now; });
  if (expiry_.size() >= kMaxOutstanding) {
    expiry_.erase(std::min_element(expiry_.begin(), expiry_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  expiry_[nonce] = now + kLifetimeMs;
  return nonce;
}

// Removes the nonce whether or not it is still valid, so a second call with it gives false.
// Nothing is pruned here, so the deadline is tested before the entry goes.
bool ChallengeBook::redeem(std::string_view nonce) {
  const std::int64_t now = monotonic_ms();
  std::lock_guard lock(mutex_);
  const auto it = expiry_.find(nonce);
  if (it == expiry_.end()) return false;
  const bool valid = it->second > now;
  expiry_.erase(it);
  return valid;
}

// The limiters read config_ and not the parameter, which has been moved from by then. Members are
// initialised in the order of their declaration, so config_ must stay declared before both
// limiters. Separate limiters keep failed enrollments from holding back administrator logins, and
// the other way round.
WorkspaceHandlers::WorkspaceHandlers(ApiConfig config, WorkspaceStore& store, RecognitionService& recognition)
    : config_(std::move(config)),
      store_(store),
      recognition_(recognition),
      providers_(recognition),
      enrollment_failures_(FailureLimiter::Limits{.failures_per_minute = config_.failure_limit}),
      admin_failures_(FailureLimiter::Limits{.failures_per_minute = config_.failure_limit}) {}

// `asr` alone decides the status: with asr true and llm false the reply still says "ok". The HTTP
// status is 200 even when degraded, so a caller has to read the body.
HttpResponse WorkspaceHandlers::health() {
  const bool asr = recognition_.asr_ready();
  return json_reply(200, Json{{"status", asr ? "ok" : "degraded"}, {"asr", asr}, {"llm", recognition_.llm_ready()}});
}

// A credential already attached to the request wins, and the header is not read. A missing or
// malformed token and a failing store all give nullopt; only the store's failure is logged here.
std::optional<Credential> WorkspaceHandlers::bearer(const HttpRequest& request) {
  if (request.credential) return request.credential;
  const std::string value = request.header("Authorization");
  if (value.size() <= 7 || ascii_lower(value.substr(0, 7)) != "bearer ") return std::nullopt;
  const std::string token(trim_ascii(value.substr(7)));
  if (token.empty() || token.size() > 4096) return std::nullopt;
  auto found = store_.authenticate(sha256_hex(token), now_seconds());
  if (!found) {
    log::error(kTarget, "credential lookup failed: {}", found.error().text);
    return std::nullopt;
  }
  return *found;
}

// Exchanges an invite code for a device token. Admission comes before the body is parsed, so a
// held-back client costs no parsing or store work. Malformed input counts as a failure just as a
// wrong code does.
HttpResponse WorkspaceHandlers::enroll(const HttpRequest& request) {
  const std::string client = FailureLimiter::client_key(request.remote_address);
  const auto admission = enrollment_failures_.admit(client, monotonic_ms());
  auto held_back = [&] { return too_many_attempts(admission, "too many failed enrollment attempts; try again later"); };
  if (admission.gate == FailureLimiter::Gate::Refused) {
    if (admission.refused_in_pause == 1) {
      log::warn(kTarget, "enrollment from {} refused unchecked: the address is held back", request.remote_address);
    }
    return held_back();
  }
  const auto body = parse_json(request.body);
  // Counts the failure, logs its code and picks the reply. A client on its Trial attempt gets the
  // same 429 as an unchecked one and not the reason, which is only in the log.
  auto refuse = [&](std::string_view code, std::string_view message) {
    const bool held = enrollment_failures_.note_failure(client, monotonic_ms());
    log::warn(kTarget, "enrollment refused from {}: {}", request.remote_address, code);
    // Gate::Open means that the client was not held when this attempt was admitted, so the start
    // of holding back is logged and the failed Trials after it are not.
    if (held && admission.gate == FailureLimiter::Gate::Open) {
      log::warn(kTarget, "enrollments from {} are held back after {} failures within a minute", request.remote_address,
                config_.failure_limit);
    }
    return admission.gate == FailureLimiter::Gate::Trial ? held_back() : error_reply(400, code, message);
  };
  if (!body || !body->is_object()) return refuse("invalid_request", "the body must be a JSON object");
  const auto code = string_member(*body, "invite_code");
  const auto user = string_member(*body, "user_name");
  const auto device = string_member(*body, "device_label");
  if (!code || !user || !device)
    return refuse("invalid_request", "invite_code, user_name and device_label are required");
  // The hash of the normalised form is what the store looks up, so create_invite must produce
  // codes that normalising leaves unchanged.
  const std::string invite = normalize_invite_code(*code);
  if (invite.empty()) return refuse("invite_invalid", "the invite code is not valid");
  const std::string user_name = checked_label(*user, 80);
  const std::string device_label = checked_label(*device, 120);
  if (user_name.empty()) return refuse("invalid_user_name", "the member name is not valid");
  if (device_label.empty()) return refuse("invalid_device_label", "the device name is not valid");

  // The device's bearer token: the store gets its hash, which bearer looks up later, and the plain
  // token leaves only in this reply.
  const std::string token = random_token(32);
  auto redeemed = store_.redeem_invite(sha256_hex(invite), sha256_hex(token), user_name, device_label, now_seconds());
  if (!redeemed) {
    // A store failure says nothing about the code, so it returns without note_failure and does not
    // bring the client nearer to being held back.
    log::error(kTarget, "enrollment failed in the store: {}", redeemed.error().text);
    return error_reply(503, "enrollment_unavailable", "enrollment is unavailable");
  }
  // The outer test was for a store error; the inner value is empty when the invite was not
  // accepted. One message serves the four causes, so the reply does not tell them apart.
  if (!*redeemed) return refuse("invite_invalid", "the invite code is unknown, expired, revoked or used up");
  enrollment_failures_.note_success(client);
  const Credential& c = **redeemed;
  log::info(kTarget, "device enrolled: credential {}", c.credential_id);
  return json_reply(200, Json{{"token", token},
                              {"workspace", Json{{"name", config_.workspace_name},
                                                 {"role", c.role},
                                                 {"user_id", c.user_id},
                                                 {"user_name", c.user_name}}}});
}

// The ticket lets a WebSocket request authenticate through its subprotocol list instead of an
// Authorization header; redeem_stream_ticket takes it back. The lifetime is kept in milliseconds
// and sent in seconds.
HttpResponse WorkspaceHandlers::stream_ticket(const Credential& credential) {
  return json_reply(200, Json{{"ticket", tickets_.issue(credential.credential_id)},
                              {"expires_in_sec", TicketBook::kLifetimeMs / 1000}});
}

HttpResponse WorkspaceHandlers::workspace_status(const Credential& credential) {
  return json_reply(200,
                    Json{{"workspace", Json{{"name", config_.workspace_name},
                                            {"role", credential.role},
                                            {"user_id", credential.user_id},
                                            {"user_name", credential.user_name},
                                            {"device_label", credential.device_label}}},
                         {"providers", recognition_.provider_statuses()},
                         {"capabilities", Json{{"asr", recognition_.asr_ready()}, {"llm", recognition_.llm_ready()}}}});
}

// Validates the whole batch before the store is called, so one bad event refuses them all and none
// is written. The credential id comes from the caller's credential, not from the body.
HttpResponse WorkspaceHandlers::transcript_events(const HttpRequest& request, const Credential& credential,
                                                  const std::string& session_id) {
  if (!is_hyphenated_uuid(session_id)) return error_reply(400, "invalid_session_id", "the session id must be a UUID");
  const auto body = parse_json(request.body);
  if (!body || !body->is_object() || !body->contains("events") || !(*body)["events"].is_array()) {
    return error_reply(400, "invalid_batch", "the body must be {\"events\": [...]}");
  }
  const Json& list = (*body)["events"];
  if (list.size() > kMaxEventsPerBatch) return error_reply(413, "batch_too_large", "too many events in one batch");
  std::vector<TranscriptEvent> events;
  for (const Json& item : list) {
    if (!item.is_object()) return error_reply(400, "invalid_event", "every event must be an object");
    TranscriptEvent e;
    const auto id = string_member(item, "event_id");
    const auto seq = integer_member(item, "event_seq");
    const auto type = string_member(item, "event_type");
    const auto revision = integer_member(item, "revision");
    const auto text = string_member(item, "text");
    const auto created = integer_member(item, "created_at");
    // Lengths are in bytes. event_seq starts at 1 and revision at 0; text must be present but may
    // be empty. Each presence test has to stand before the dereference it guards.
    if (!id || id->empty() || id->size() > 200 || !seq || *seq < 1 || !type || type->empty() || type->size() > 64 ||
        !revision || *revision < 0 || !text || !created) {
      return error_reply(400, "invalid_event", "an event lacks a field or has a value out of range");
    }
    // Both offsets are optional: a missing key or null leaves the field as TranscriptEvent sets
    // it, while a value that json_integer turns down refuses the batch.
    for (const char* key : {"start_offset_ms", "end_offset_ms"}) {
      const auto it = item.find(key);
      if (it == item.end() || it->is_null()) continue;
      const auto value = json_integer(*it);
      if (!value) return error_reply(400, "invalid_event", std::string(key) + " must be an integer or null");
      (std::string_view(key) == "start_offset_ms" ? e.start_offset_ms : e.end_offset_ms) = *value;
    }
    e.event_id = *id;
    e.event_seq = *seq;
    e.event_type = *type;
    e.revision = *revision;
    e.text = *text;
    e.created_at = *created;
    events.push_back(std::move(e));
  }
  auto stored = store_.store_transcript_events(session_id, credential.credential_id, events, now_ms());
  if (!stored) return store_failure(stored.error());
  switch (stored->outcome) {
    case UploadOutcome::Forbidden:
      return error_reply(403, "session_forbidden", "this session belongs to another member");
    case UploadOutcome::Deleted: return error_reply(409, "session_deleted", "this session has been deleted");
    case UploadOutcome::Conflict:
      return error_reply(409, "event_conflict", "an event with this sequence number holds other content");
    case UploadOutcome::Stored: break;
  }
  // The receipt is drawn anew for each reply and not derived from the batch, so sending the same
  // batch again gives another one.
  return json_reply(
      200, Json{{"highest_contiguous_seq", stored->highest_contiguous_seq}, {"receipt", "rcpt_" + random_hex(12)}});
}

HttpResponse WorkspaceHandlers::delete_transcript_session(const Credential& credential, const std::string& session_id) {
  if (!is_hyphenated_uuid(session_id)) return error_reply(400, "invalid_session_id", "the session id must be a UUID");
  auto deleted = store_.delete_transcript_session(session_id, credential.credential_id, now_ms());
  if (!deleted) return store_failure(deleted.error());
  switch (*deleted) {
    case DeleteOutcome::NotFound: return error_reply(404, "session_not_found", "no such session");
    case DeleteOutcome::Forbidden:
      return error_reply(403, "session_forbidden", "this session belongs to another member");
    case DeleteOutcome::Deleted: break;
  }
  return json_reply(200, Json{{"state", "deleted"}});
}

HttpResponse WorkspaceHandlers::create_feedback(const HttpRequest& request, const Credential& credential) {
  const auto body = parse_json(request.body);
  auto invalid = [](std::string_view message) { return error_reply(422, "invalid_feedback", message); };
  if (!body || !body->is_object()) return invalid("the body must be a JSON object");
  const Json& b = *body;
  FeedbackInput input;
  const auto key = string_member(b, "idempotency_key");
  if (!key || key->size() < feedback_rules::kIdempotencyKeyMinBytes ||
      key->size() > feedback_rules::kIdempotencyKeyMaxBytes || !std::all_of(key->begin(), key->end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
      })) {
    return invalid("idempotency_key is not valid");
  }
  input.idempotency_key = *key;
  auto one_of = [&](const char* name, std::span<const std::string_view> values, std::string& out) {
    const auto value = string_member(b, name);
    if (!value || std::find(values.begin(), values.end(), *value) == values.end()) return false;
    out = *value;
    return true;
  };
  if (!one_of("category", feedback_rules::kCategories, input.category) ||
      !one_of("severity", feedback_rules::kSeverities, input.severity) ||
      !one_of("occurrence", feedback_rules::kOccurrences, input.occurrence)) {
    return invalid("category, severity or occurrence is not valid");
  }
  const auto description = string_member(b, "description");
  if (!description) return invalid("description is required");
  // Trimmed before it is measured, so blanks at the ends cannot fill up the minimum of 10 code
  // points. Inside the text, tabs and line breaks are kept, unlike in checked_label, so a
  // description may have several lines.
  input.description = std::string(trim_ascii(*description));
  const auto points = code_points(input.description);
  if (!points || points->size() < 10 || points->size() > 8000 ||
      std::any_of(points->begin(), points->end(),
                  [](char32_t c) { return is_control(c) && c != '\t' && c != '\n' && c != '\r'; })) {
    return invalid("description is not valid");
  }
  const auto version = string_member(b, "client_version");
  const auto platform = string_member(b, "platform");
  if (!version || !is_three_part_version(*version)) return invalid("client_version is not valid");
  if (!platform || !is_ascii_id(*platform, 32)) return invalid("platform is not valid");
  input.client_version = *version;
  input.platform = *platform;
  const auto summary = b.find("diagnostic_summary");
  if (summary == b.end() || !summary->is_object()) return invalid("diagnostic_summary is required");
  input.diagnostic_summary = *summary;
  // The key is required even without pictures: an empty array is accepted, a missing one is not.
  const auto images = b.find("images");
  if (images == b.end() || !images->is_array()) return invalid("images must be an array");
  if (images->size() > feedback_rules::kMaxImages) return invalid("at most five images");
  std::size_t total = 0;
  for (const Json& image : *images) {
    if (!image.is_object()) return invalid("every image must be an object");
    const auto mime = string_member(image, "mime_type");
    const auto size = integer_member(image, "size");
    const auto data = string_member(image, "data_base64");
    if (!mime || !size || !data) return invalid("an image lacks mime_type, size or data_base64");
    const auto bytes = decode_base64_strict(*data);
    if (!bytes) return invalid("an image's data is not base64");
    // Both limits apply to decoded bytes, not to the longer base64 text. With the sizes the
    // messages name, four images of 5 MiB make exactly 20 MiB and pass, and one more byte is
    // refused.
    if (bytes->size() > kMaxImageBytes) return error_reply(413, "image_too_large", "an image is over 5 MiB");
    total += bytes->size();
    if (total > kMaxImagesBytes) return error_reply(413, "images_too_large", "the images are over 20 MiB together");
    // The declared size must equal the decoded length, which shows up data cut short on the way. A
    // size of -1 turns into the largest unsigned value and does not match.
    if (bytes->empty() || static_cast<std::size_t>(*size) != bytes->size()) return invalid("an image's size is wrong");
    const auto& png_signature = feedback_rules::kPngSignature;
    const auto& jpeg_signature = feedback_rules::kJpegSignature;
    // Type and content have to agree: PNG bytes declared as image/jpeg are refused. The length is
    // tested before std::equal, which would otherwise read past the end of a short image.
    const bool png = *mime == "image/png" && bytes->size() >= png_signature.size() &&
                     std::equal(png_signature.begin(), png_signature.end(), bytes->begin());
    const bool jpeg = *mime == "image/jpeg" && bytes->size() >= jpeg_signature.size() &&
                      std::equal(jpeg_signature.begin(), jpeg_signature.end(), bytes->begin());
    if (!png && !jpeg) return invalid("an image is neither PNG nor JPEG");
    input.images.push_back(FeedbackImage{*mime, std::string(bytes->begin(), bytes->end())});
  }
  auto ticket = store_.create_feedback(credential.credential_id, input, now_ms());
  if (!ticket) return store_failure(ticket.error());
  return json_reply(
      201, Json{{"ticket_id", ticket->ticket_id}, {"status", ticket->status}, {"created_at", ticket->created_at}});
}

// Serves both reading and withdrawing; `withdraw` chooses the store call. A malformed id gets the
// same 404 as an unknown ticket, without the store being asked.
HttpResponse WorkspaceHandlers::feedback_status(const Credential& credential, const std::string& ticket_id,
                                                bool withdraw) {
  if (!is_ticket_id(ticket_id)) return error_reply(404, "ticket_not_found", "no such feedback ticket");
  auto ticket = withdraw ? store_.withdraw_feedback(ticket_id, credential.credential_id, now_ms())
                         : store_.feedback(ticket_id, credential.credential_id);
  if (!ticket) return store_failure(ticket.error());
  if (!*ticket) return error_reply(404, "ticket_not_found", "no such feedback ticket");
  return json_reply(200, ticket_json(**ticket));
}

HttpResponse WorkspaceHandlers::update_manifest() {
  if (!config_.update) return error_reply(404, "no_update", "no update is offered");
  const UpdateOffer& u = *config_.update;
  return json_reply(200, Json{{"version", u.version},
                              {"path", u.file_name},
                              {"sha512", u.sha512_hex},
                              {"size", u.size},
                              {"releaseDate", u.release_date}});
}

// The requested name is only compared with the configured one and not used to open anything; the
// file sent is the one from the configuration.
HttpResponse WorkspaceHandlers::update_image(const std::string& file_name) {
  if (!config_.update || file_name != config_.update->file_name) {
    return error_reply(404, "not_found", "no such update image");
  }
  HttpResponse response;
  response.headers.emplace_back("Content-Type", "application/octet-stream");
  response.file = config_.update->file;
  return response;
}

// Takes either a proof over a nonce from admin_challenge or Basic credentials. It does not count
// failures; admin_gate does that around it. Without a configured user and password it gives false
// whatever is presented.
bool WorkspaceHandlers::admin_ok(const HttpRequest& request) {
  if (!config_.admin_user || !config_.admin_password) return false;
  const std::string value = request.header("Authorization");
  if (auto presented = admin_proof::parse_authorization(value)) {
    // The nonce is spent whatever the proof, so each one allows one guess.
    const bool issued = challenges_.redeem(presented->nonce);
    // Method and path go into the expected proof, so the client has to compute its own over the
    // same two.
    const std::string expected = admin_proof::proof(*config_.admin_password, *config_.admin_user, presented->nonce,
                                                    request.method, request.path());
    // A right proof over a nonce that was not issued or has expired still fails. The single &
    // takes both operands, so the proof is compared even when the nonce is bad.
    return constant_time_equal(presented->proof, expected) & issued;
  }
  if (value.size() <= 6 || ascii_lower(value.substr(0, 6)) != "basic ") return false;
  const auto decoded = decode_base64_strict(trim_ascii(value.substr(6)));
  if (!decoded) return false;
  const std::string pair(decoded->begin(), decoded->end());
  // Splits at the first colon, so a password may contain colons and a user name may not: "ann:a:b"
  // gives "ann" and "a:b".
  const auto colon = pair.find(':');
  if (colon == std::string::npos) return false;
  // Both halves are always compared, so the time taken tells nothing about
  // which one was wrong.
  const bool user_ok = constant_time_equal(pair.substr(0, colon), *config_.admin_user);
  const bool password_ok = constant_time_equal(pair.substr(colon + 1), *config_.admin_password);
  return user_ok & password_ok;
}

std::optional<HttpResponse> WorkspaceHandlers::administration_refusal(const HttpRequest& request) const {
  if (!config_.admin_user) return error_reply(403, "admin_disabled", "administration is not enabled on this server");
  // A page of another site can make the browser ask here (an image, a link,
  // a form) with whatever credentials it keeps for this server; only the
  // allowed origins' CORS requests, which carry their Origin (checked by the
  // router), come from other sites.
  const std::string site = ascii_lower(trim_ascii(request.header("Sec-Fetch-Site")));
  // "same-origin", "none" and a missing header go on, so clients that do not send Sec-Fetch-Site
  // are not shut out by this test.
  if ((site == "cross-site" || site == "same-site") && request.header("Origin").empty()) {
    return error_reply(403, "cross_site_request", "administration does not answer requests from other sites");
  }
  return std::nullopt;
}

// nullopt means that the request may go on; otherwise the reply is the one to send. Credentials
// are compared only after the limiter has admitted the attempt, and the result is reported back
// under the same client key.
std::optional<HttpResponse> WorkspaceHandlers::admin_gate(const HttpRequest& request) {
  if (auto refused = administration_refusal(request)) return refused;
  // A request without credentials is no failed login: counting it would let
  // any page hold every local client back.
  if (trim_ascii(request.header("Authorization")).empty()) {
    return error_reply(401, "unauthorized", "administrator credentials are required");
  }
  const std::string client = FailureLimiter::client_key(request.remote_address);
  const auto admission = admin_failures_.admit(client, monotonic_ms());
  if (admission.gate == FailureLimiter::Gate::Refused) {
    if (admission.refused_in_pause == 1) {
      log::warn(kTarget, "administrator login from {} refused unchecked: the address is held back",
                request.remote_address);
    }
    return too_many_attempts(admission, "too many failed attempts");
  }
  if (!admin_ok(request)) {
    const bool held = admin_failures_.note_failure(client, monotonic_ms());
    log::warn(kTarget, "administrator login failed from {} ({} {})", request.remote_address, request.method,
              request.path());
    if (held && admission.gate == FailureLimiter::Gate::Open) {
      log::warn(kTarget, "administrator logins from {} are held back after {} failures within a minute",
                request.remote_address, config_.failure_limit);
    }
    // A failed Open attempt gets 401, even the one that starts the holding back. With a
    // failure_limit of 10 the tenth failure still answers 401, and a next attempt within the pause
    // 429.
    if (admission.gate == FailureLimiter::Gate::Trial) return too_many_attempts(admission, "too many failed attempts");
    return error_reply(401, "unauthorized", "administrator credentials are required");
  }
  admin_failures_.note_success(client);
  return std::nullopt;
}

HttpResponse WorkspaceHandlers::admin_challenge() {
  return json_reply(200,
                    Json{{"nonce", challenges_.issue()}, {"expires_in_seconds", ChallengeBook::kLifetimeMs / 1000}});
}

HttpResponse WorkspaceHandlers::provider_action(const std::string& what, const HttpRequest& request) {
  return providers_.handle(what, request);
}

HttpResponse WorkspaceHandlers::list_invites() {
  auto invites = store_.list_invites();
  if (!invites) return store_failure(invites.error());
  Json list = Json::array();
  for (const Invite& invite : *invites) list.push_back(invite_json(invite));
  return json_reply(200, Json{{"invites", list}});
}

// An id of the wrong form is answered before the store is asked, with the same 404 as one for
// which the store reports no invite.
HttpResponse WorkspaceHandlers::revoke_invite(const std::string& invite_id) {
  if (!is_ascii_id(invite_id, 64)) return error_reply(404, "invite_not_found", "no such invite");
  auto revoked = store_.revoke_invite(invite_id);
  if (!revoked) return store_failure(revoked.error());
  if (!*revoked) return error_reply(404, "invite_not_found", "no such invite");
  return json_reply(200, Json{{"invite_id", invite_id}, {"revoked", true}});
}

HttpResponse WorkspaceHandlers::list_members() {
  auto members = store_.list_credentials();
  if (!members) return store_failure(members.error());
  Json list = Json::array();
  for (const Credential& c : *members) list.push_back(member_json(c));
  return json_reply(200, Json{{"members", list}});
}

// Stream tickets already handed out to the device need no clean-up here: redeem_stream_ticket
// reads the credential again and refuses a revoked one.
HttpResponse WorkspaceHandlers::revoke_member(const std::string& credential_id) {
  if (!is_ascii_id(credential_id, 64)) return error_reply(404, "member_not_found", "no such member device");
  auto revoked = store_.revoke_credential(credential_id);
  if (!revoked) return store_failure(revoked.error());
  if (!*revoked) return error_reply(404, "member_not_found", "no such member device");
  return json_reply(200, Json{{"credential_id", credential_id}, {"revoked", true}});
}

HttpResponse WorkspaceHandlers::create_invite(const HttpRequest& request) {
  const auto body = parse_json(request.body);
  if (!body || !body->is_object()) return error_reply(400, "invalid_request", "the body must be a JSON object");
  // A missing label, or one that is not a string, becomes "" and ends in invalid_label like a
  // blank one.
  const std::string label = checked_label(string_member(*body, "label").value_or(""), 80);
  const auto expires_in = integer_member(*body, "expires_in_seconds");
  const auto max_uses = integer_member(*body, "max_uses");
  if (label.empty()) return error_reply(400, "invalid_label", "label must be 1 to 80 characters");
  // 366 days of 86400 seconds make the 31622400 of the message, so the two must be changed
  // together. Both ends are allowed. The bound also keeps the sum with now_seconds() below far
  // from overflow.
  if (!expires_in || *expires_in < 60 || *expires_in > std::int64_t{366} * 86400) {
    return error_reply(400, "invalid_expiry", "expires_in_seconds must be 60 to 31622400");
  }
  if (!max_uses || *max_uses < 1 || *max_uses > 1000)
    return error_reply(400, "invalid_max_uses", "max_uses must be 1 to 1000");
  // The store gets only the hash, so this reply is the one place where the plain code appears; a
  // lost code cannot be read back and needs a new invite.
  const std::string code = random_from_alphabet(kInviteAlphabet, 12);
  auto invite = store_.create_invite(sha256_hex(code), label, *max_uses, now_seconds() + *expires_in);
  if (!invite) return store_failure(invite.error());
  Json reply = invite_json(*invite);
  reply["code"] = code;
  return json_reply(200, reply);
}

HttpResponse WorkspaceHandlers::set_member_role(const HttpRequest& request, const std::string& credential_id) {
  // Enrollment always makes members; an administrator raises a device to
  // "admin" here so that its workspace page shows the administration.
  const auto body = parse_json(request.body);
  // A body that is no object, a missing role and a role that is not a string all become "" and are
  // refused below as invalid_role.
  const std::string role = body && body->is_object() ? string_member(*body, "role").value_or("") : "";
  if (role != "member" && role != "admin") return error_reply(400, "invalid_role", "role must be member or admin");
  if (!is_ascii_id(credential_id, 64)) return error_reply(404, "member_not_found", "no such member device");
  auto changed = store_.set_credential_role(credential_id, role);
  if (!changed) return store_failure(changed.error());
  if (!*changed) return error_reply(404, "member_not_found", "no such member device");
  return json_reply(200, Json{{"credential_id", credential_id}, {"role", role}});
}

// Admits a stream by the ticket in its subprotocol list and returns the grant passed in with
// credential_id filled in. The ticket is redeemed after the checks of form, so a request that does
// not offer murla.v1 leaves it unspent.
std::variant<StreamGrant, HttpResponse> WorkspaceHandlers::redeem_stream_ticket(const HttpRequest& request,
                                                                                StreamGrant grant) {
  // Offered subprotocols: "murla.v1" and "murla-ticket.<ticket>".
  bool offers_protocol = false;
  std::optional<std::string> ticket;
  const std::string offered = request.header("Sec-WebSocket-Protocol");
  std::size_t at = 0;
  // Splits the header at commas and trims each item: "murla.v1, murla-ticket.X" is cut at index 8
  // and goes on at 9. With `<=` an empty header or a trailing comma gives one empty item, which
  // matches nothing.
  while (at <= offered.size()) {
    const auto comma = offered.find(',', at);
    const std::string item(trim_ascii(offered.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
    if (item == WorkspaceHandlers::kStreamProtocol) offers_protocol = true;
    // The prefix is 13 bytes long. When several tickets are offered, the last one counts.
    if (item.starts_with("murla-ticket.")) ticket = item.substr(13);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (!offers_protocol) return error_reply(400, "protocol_required", "the murla.v1 subprotocol must be offered");
  // TicketBook issues 48 characters, within the 40 to 256 allowed. Texts of another form are
  // refused before they are hashed.
  if (!ticket || ticket->size() < 40 || ticket->size() > 256 || !is_ascii_id(*ticket, 256)) {
    return error_reply(401, "ticket_required", "a valid stream ticket is required");
  }
  // From here on the ticket is used up, even when the credential turns out to be revoked below.
  const auto credential_id = tickets_.redeem(*ticket);
  if (!credential_id) return error_reply(401, "ticket_invalid", "the stream ticket is unknown, used or expired");
  auto credential = store_.credential(*credential_id);
  // The credential may have been revoked since the ticket was issued, so it is read again. A store
  // error, no credential and a revoked one give the same 401, tested in the order that makes each
  // dereference valid.
  if (!credential || !*credential || (*credential)->revoked) {
    return error_reply(401, "unauthorized", "the credential of this ticket is no longer valid");
  }
  grant.credential_id = *credential_id;
  return grant;
}

}  // namespace murla::server
