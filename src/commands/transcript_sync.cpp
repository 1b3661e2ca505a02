/*
 * Uploads encrypted journal events to a workspace server and passes session deletions on to it. An
 * upload reads due events from the store, decrypts them with the session's key, posts them as one
 * JSON batch and records the acknowledgement, then repeats while events are due. Deletions go out
 * one request per session. The store holds all progress, so a later call resumes from it;
 * temporary failures are written there as a next attempt time, computed from the attempt number
 * plus a jitter that depends on the session.
 */
#include "commands/transcript_sync.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <optional>

#include "base/clock.h"
#include "base/logging.h"
#include "base/text.h"
#include "base/uuid.h"
#include "commands/input_journal.h"
#include "commands/keychain.h"
#include "journal_crypto/journal_crypto.h"
#include "net/url.h"
#include "platform/keyring/keyring.h"
#include "storage/as_error.h"
#include "storage/storage.h"

namespace murla::commands::transcript_sync {
namespace {

namespace crypto = journal_crypto;
using murla::storage::input_journal::JournalError;
using murla::storage::input_journal::kRetained;

constexpr std::string_view kTarget = "murla::transcript_sync";
// The standard 64-bit FNV parameters; changing either would shift the jitter of every session.
constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

Json optional_number(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// The endpoint under the validated base origin; the session id goes in as
// received (it has been checked to be a UUID).
std::optional<std::string> endpoint(const net::Url& base, std::string_view session_id, std::string_view suffix) {
  // Only the origin of the base is used, so a path in the configured address does not reach the
  // request.
  auto url = net::parse_url(base.origin() + std::string(kSessionsPath) + std::string(session_id) + std::string(suffix));
  if (!url) return std::nullopt;
  return url->serialize();
}

// The status of the answer when one came (also when its body was refused or
// broke off), none for a transport failure.
std::optional<int> answered_status(const Result<net::HttpResponse, net::HttpError>& reply) {
  if (reply) return reply->status;
  const net::HttpError& error = reply.error();
  // The server did answer in these two cases, so its status still decides what happens next: a 503
  // with a broken body is retried like any other 503. A status of 0 means none was received.
  if (error.kind == net::HttpFailure::TooLarge || error.kind == net::HttpFailure::BodyRead) {
    if (error.status != 0) return error.status;
  }
  return std::nullopt;
}

// A setup failure means that the request could not be prepared, so callers report it at once
// instead of counting it as an attempt and scheduling a retry.
bool client_unavailable(const Result<net::HttpResponse, net::HttpError>& reply) {
  return !reply && reply.error().kind == net::HttpFailure::Setup;
}

void log_transport_failure(std::string_view what, const net::HttpError& error) {
  log::warn(kTarget, "{} got no answer: {}", what, error.detail);
}

}  // namespace

// --- wire records -------------------------------------------------------------

Json to_json(const WireTranscriptBatch& batch) {
  Json events = Json::array();
  for (const WireTranscriptEvent& e : batch.events) {
    Json item = Json::object();
    item["event_id"] = e.event_id;
    item["event_seq"] = e.event_seq;
    item["event_type"] = e.event_type;
    item["revision"] = e.revision;
    // An absent offset is sent as null, so each event carries the same set of fields.
    item["start_offset_ms"] = optional_number(e.start_offset_ms);
    item["end_offset_ms"] = optional_number(e.end_offset_ms);
    item["text"] = e.text;
    item["created_at"] = e.created_at;
    events.push_back(std::move(item));
  }
  Json out = Json::object();
  out["events"] = std::move(events);
  return out;
}

// Accepts an acknowledgement only when it is an object with a non-negative integer sequence number
// and a non-empty receipt. Zero is valid and acknowledges no event numbered 1 or above; extra
// fields are ignored.
std::optional<WireTranscriptAck> parse_transcript_ack(std::string_view body) {
  const auto json = parse_json(body);
  if (!json || !json->is_object()) return std::nullopt;
  const auto seq = json->find("highest_contiguous_seq");
  const auto receipt = json->find("receipt");
  if (seq == json->end() || receipt == json->end() || !seq->is_number_integer() || !receipt->is_string()) {
    return std::nullopt;
  }
  // A JSON integer can lie outside the signed 64-bit range, so the conversion is checked
  // separately from the type.
  const auto number = json_integer(*seq);
  if (!number || *number < 0) return std::nullopt;
  std::string text = receipt->get<std::string>();
  if (text.empty()) return std::nullopt;
  return WireTranscriptAck{*number, std::move(text)};
}

// A body that is not JSON, or that names any other state, counts as unconfirmed.
bool is_deletion_confirmed(std::string_view body) {
  const auto json = parse_json(body);
  if (!json || !json->is_object()) return false;
  const auto state = json->find("state");
  return state != json->end() && state->is_string() && state->get<std::string>() == "deleted";
}

// --- backoff --------------------------------------------------------------------

std::uint64_t retry_hash(std::string_view session_id, std::int64_t n) {
  // FNV-1a: each byte is XORed in before the multiplication, which wraps modulo 2^64 as unsigned
  // arithmetic does. The same session and attempt always give the same hash, so no random source
  // is needed.
  std::uint64_t hash = kFnvOffsetBasis;
  auto mix = [&hash](std::uint8_t byte) {
    hash ^= byte;
    hash *= kFnvPrime;
  };
  for (char c : session_id) mix(static_cast<std::uint8_t>(c));
  const auto bits = static_cast<std::uint64_t>(n);
  // The number is mixed in from its lowest byte upwards by shifting, so the result does not depend
  // on the machine's byte order.
  for (int i = 0; i < 8; ++i) mix(static_cast<std::uint8_t>(bits >> (8 * i)));
  return hash;
}

// The store counts a row due later than this wait from now as due at once
// (the clock was set back); no retry of ours may be scheduled later.
static_assert(kBackoffCeilingMs + static_cast<std::int64_t>(kJitterModulusMs) - 1 ==
              murla::storage::input_journal::kLongestRetryWaitMs);

std::int64_t retry_delay_ms(std::string_view session_id, std::int64_t n) {
  // The shift is held between 0 and the cap, because a negative or oversized shift would be
  // undefined. Each attempt doubles the wait until the cap or the ceiling stops it: attempt 1
  // shifts by one and so asks for twice the base.
  const std::int64_t shift = std::min(std::max<std::int64_t>(n, 0), kBackoffShiftCap);
  const std::int64_t delay = std::min(kBackoffBaseMs << shift, kBackoffCeilingMs);
  // The jitter is added after the ceiling is applied, so the total can exceed the ceiling by up to
  // kJitterModulusMs - 1. It spreads out sessions that failed at the same moment.
  const auto jitter = static_cast<std::int64_t>(retry_hash(session_id, n) % kJitterModulusMs);
  return delay + jitter;
}

// --- client -------------------------------------------------------------------------

std::int64_t SyncContext::current_time() { return std::max<std::int64_t>(now_ms(), 0); }

Result<net::HttpResponse, net::HttpError> TranscriptClient::send(std::string_view method, const std::string& url,
                                                                 std::optional<std::string> json_body) const {
  net::HttpRequest request;
  request.method = std::string(method);
  request.url = url;
  // Each request carries the workspace token and asks caches not to keep the exchange, which holds
  // transcript text.
  request.headers = {{"Authorization", "Bearer " + token_}, {"Cache-Control", "no-store"}};
  if (json_body) request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(json_body);
  request.timeout = timeout_;
  // Bounds the memory that a reply can take; a longer one comes back as a TooLarge failure.
  request.max_reply_bytes = kReplyCap;
  return net::perform(request);
}

TranscriptClient transcript_client(std::string token, const SyncContext& context) {
  return TranscriptClient(std::move(token), context.timeout);
}

// Separates a reply over the size cap from every other failure, which is reported as unreadable.
// Callers check the status first, so this runs only for a 200.
Result<std::string> read_bounded_body(Result<net::HttpResponse, net::HttpError> reply) {
  if (reply) return std::move(reply->body);
  if (reply.error().kind == net::HttpFailure::TooLarge) return make_error("transcript_sync_response_too_large");
  return make_error("transcript_sync_response_unreadable");
}

// --- upload ---------------------------------------------------------------------------

Result<WireTranscriptBatch> decrypt_batch(Storage& store, Keyring& keyring, std::string_view session_id,
                                          std::int64_t now) {
  // Takes at most kUploadBatchLimit events; the caller's loop fetches the following ones after an
  // acknowledgement.
  auto due = store.journal_pending_events_due(session_id, now, kUploadBatchLimit);
  if (!due) return murla::storage::as_error(due.error());
  WireTranscriptBatch batch;
  // Returning here keeps the keyring untouched when nothing is due.
  if (due->empty()) return batch;

  auto key = crypto::read_session_key(keyring, session_id);
  if (!key) return key.take_error();
  batch.events.reserve(due->size());
  for (const auto& event : due.value()) {
    // The associated data ties the ciphertext to its session, number, type and revision, so it
    // must be rebuilt from the same values used for encryption or decryption fails.
    auto aad = crypto::journal_aad(event.session_id, event.event_seq, event.event_type, event.revision);
    auto plaintext = crypto::decrypt_payload(key->span(), aad, event.ciphertext_value());
    OPENSSL_cleanse(aad.data(), aad.size());
    // One event that cannot be decrypted abandons the whole batch, so no batch is sent with a gap
    // in it.
    if (!plaintext) return make_error("transcript_event_decrypt_failed");
    const std::string_view text(reinterpret_cast<const char*>(plaintext->data()), plaintext->size());
    // JSON strings must be UTF-8, so other bytes are refused before serialization.
    if (!valid_utf8(text)) return make_error("transcript_event_encoding_invalid");
    batch.events.push_back(WireTranscriptEvent{event.event_id, event.event_seq, event.event_type, event.revision,
                                               event.start_offset_ms, event.end_offset_ms, std::string(text),
                                               event.created_at});
    // The plaintext buffer is wiped when it goes out of scope here; the key
    // is wiped when the batch is complete or abandoned.
  }
  return batch;
}

Result<JournalDurabilityStatus> schedule_upload_retry(Storage& store, std::string_view session_id,
                                                      std::optional<std::int64_t> http_status, std::int64_t now) {
  auto attempts = store.journal_outbox_max_attempt(session_id);
  if (!attempts) return murla::storage::as_error(attempts.error());
  // The next attempt follows the highest count in the session's outbox: with counts of 1 and 3, n
  // is 4. The delay is counted from now, and the status is read again afterwards so that the
  // caller sees the new schedule.
  const std::int64_t n = attempts.value() + 1;
  if (auto marked = store.journal_mark_sync_attempt(session_id, http_status, now + retry_delay_ms(session_id, n), now);
      !marked) {
    return murla::storage::as_error(marked.error());
  }
  auto status = store.session_status(session_id);
  if (!status) return murla::storage::as_error(status.error());
  return std::move(status.value());
}

Result<JournalDurabilityStatus> sync_transcript_session(Storage& store, const SyncContext& context,
                                                        std::string_view base_url, std::string_view session_id) {
  // The id becomes part of the request path, so it is checked before anything else uses it.
  if (!is_uuid(session_id)) return make_error("journal_session_invalid");
  auto status = input_journal::load_journal_status(store, session_id);
  if (!status) return status.take_error();

  // The origin, the credential and the client, looked up once and only when
  // there is something to send.
  std::optional<std::string> url;
  std::optional<TranscriptClient> client;
  auto stored = [](Storage::JournalStatusResult result) -> Result<JournalDurabilityStatus> {
    if (!result) return murla::storage::as_error(result.error());
    return std::move(result.value());
  };

  // One batch after the other, as long as the workspace acknowledges each in
  // full and more is due: a finished session reaches the workspace whole in
  // one call. Every full acknowledgement raises the acknowledged number past
  // the batch, so the loop ends.
  for (;;) {
    // No request for a session whose deletion has begun.
    if (status->deletion_state != kRetained) return status;

    auto batch = decrypt_batch(store, context.keyring, session_id, context.now());
    if (!batch) return batch.take_error();
    if (batch->events.empty()) return status;
    // Kept before the events are cleared, to be compared with the acknowledged number later.
    const std::int64_t last_sent = batch->events.back().event_seq;

    // Set up on the first non-empty batch and reused for later ones, so a session with nothing due
    // succeeds even without a configured workspace or token.
    if (!client) {
      auto base = keychain::validated_workspace_base_url(base_url, store);
      if (!base) return base.take_error();
      url = endpoint(base.value(), session_id, "/events");
      if (!url) return make_error("transcript_sync_url_invalid");
      auto token = keychain::read_workspace_token(context.keyring);
      if (!token) return token.take_error();
      client.emplace(transcript_client(std::move(token.value()), context));
    }
    auto reply = client->send("POST", *url, compact_json(to_json(batch.value())));
    // The decrypted texts are released as soon as the request is over.
    batch->events.clear();
    // The time is read again because the request may have taken a while, and retry times should
    // count from its end.
    const std::int64_t now = context.now();
    if (client_unavailable(reply)) return make_error("transcript_sync_client_unavailable");

    const std::optional<int> answered = answered_status(reply);
    if (!answered) {
      log_transport_failure("transcript upload", reply.error());
      return schedule_upload_retry(store, session_id, std::nullopt, now);
    }
    const int code = *answered;
    // Refused credentials, a missing endpoint and a conflict are stored as session states and
    // returned as a normal status. Only 429 and 5xx schedule a retry; any other code, such as 400,
    // is an error that leaves the stored state as it was.
    if (code != 200) {
      if (code == 401 || code == 403) return stored(store.journal_set_sync_state(session_id, "auth_required", now));
      if (code == 404 || code == 501) return stored(store.journal_set_sync_state(session_id, "unsupported", now));
      if (code == 409) return stored(store.journal_set_sync_state(session_id, "conflict", now));
      if (code == 429 || code >= 500) return schedule_upload_retry(store, session_id, code, now);
      return make_error("transcript_sync_unexpected_status_" + std::to_string(code));
    }
    // A 200 whose body was cut off or too large arrives here as well and ends in an error, with
    // nothing acknowledged.
    auto body = read_bounded_body(std::move(reply));
    if (!body) return body.take_error();
    const auto ack = parse_transcript_ack(body.value());
    if (!ack) return make_error("transcript_sync_ack_invalid");
    status = stored(store.journal_apply_remote_ack(session_id, ack->highest_contiguous_seq, ack->receipt, now));
    if (!status) return status;
    // Acknowledged in part: the rest waits for the next call.
    if (ack->highest_contiguous_seq < last_sent) return status;
  }
}

// --- remote deletion --------------------------------------------------------------------

Result<std::vector<JournalDurabilityStatus>> sync_pending_transcript_deletions(Storage& store,
                                                                               const SyncContext& context,
                                                                               std::string_view base_url) {
  // One time serves the whole pass, both for choosing the due rows and for scheduling their
  // retries.
  const std::int64_t now = context.now();
  auto rows = store.journal_pending_deletions(now, kDeletionLimit);
  if (!rows) return murla::storage::as_error(rows.error());
  std::vector<JournalDurabilityStatus> handled;
  // With no deletion due, neither the address nor the token is needed, so their absence is no
  // error.
  if (rows->empty()) return handled;

  auto base = keychain::validated_workspace_base_url(base_url, store);
  if (!base) return base.take_error();
  auto token = keychain::optional_workspace_token(context.keyring);
  if (!token) return token.take_error();
  if (!token.value()) return make_error("团队访问令牌未配置");
  const TranscriptClient client = transcript_client(std::move(*token.value()), context);

  for (const auto& row : rows.value()) {
    // An error return ends the pass and discards the collected statuses, but deletions already
    // applied to the store stay applied.
    if (!is_uuid(row.session_id)) return make_error("journal_session_invalid");
    const auto url = endpoint(base.value(), row.session_id, "");
    if (!url) return make_error("transcript_sync_url_invalid");
    auto reply = client.send("DELETE", *url, std::nullopt);
    if (client_unavailable(reply)) return make_error("transcript_sync_client_unavailable");

    const std::optional<int> answered = answered_status(reply);
    if (answered == 200 || answered == 404) {
      // Only a 200 has to prove itself with a body that says "deleted"; a 404 is accepted without
      // reading its body.
      if (answered == 200) {
        auto body = read_bounded_body(std::move(reply));
        if (!body) return body.take_error();
        if (!is_deletion_confirmed(body.value())) return make_error("transcript_sync_deletion_receipt_invalid");
      }
      // A session the workspace no longer has is as deleted as a confirmed one.
      auto confirmed = store.journal_apply_remote_deletion(row.session_id, now);
      if (!confirmed) return murla::storage::as_error(confirmed.error());
      handled.push_back(std::move(confirmed.value()));
      continue;
    }
    // Every other outcome, including 401 or 403, is retried later, unlike an upload, which stores
    // a state for those. A row with 2 earlier attempts waits as for attempt 3.
    if (!answered) log_transport_failure("transcript deletion", reply.error());
    const std::int64_t next = now + retry_delay_ms(row.session_id, row.attempt_count + 1);
    if (auto retry = store.journal_schedule_deletion_retry(row.session_id, next, now); !retry) {
      return murla::storage::as_error(retry.error());
    }
    // The status is loaded after the retry is stored, so the returned entry reflects it.
    auto status = input_journal::load_journal_status(store, row.session_id);
    if (!status) return status.take_error();
    handled.push_back(std::move(status.value()));
  }
  return handled;
}

Result<std::vector<std::string>> list_pending_transcript_uploads(Storage& store) {
  auto sessions = store.journal_sessions_with_pending_uploads();
  if (!sessions) return murla::storage::as_error(sessions.error());
  return std::move(sessions.value());
}

}  // namespace murla::commands::transcript_sync

namespace murla::commands::transcript_sync::ops {
namespace {

Storage& store_of(bridge::CommandCall& call) { return call.state<Storage>(); }
// The operations use the desktop's secret service as their keyring, while the functions above
// accept whichever keyring the context carries.
SyncContext context() { return SyncContext{platform::keyring::secret_service()}; }

}  // namespace

bridge::CommandOutcome sync_transcript_session(bridge::CommandCall& call) {
  auto status =
      transcript_sync::sync_transcript_session(store_of(call), context(), call.text("baseUrl"), call.text("sessionId"));
  if (!status) return status.take_error();
  return input_journal::to_json(status.value());
}

bridge::CommandOutcome sync_pending_transcript_deletions(bridge::CommandCall& call) {
  auto statuses = transcript_sync::sync_pending_transcript_deletions(store_of(call), context(), call.text("baseUrl"));
  if (!statuses) return statuses.take_error();
  return input_journal::to_json(statuses.value());
}

bridge::CommandOutcome list_pending_transcript_uploads(bridge::CommandCall& call) {
  auto sessions = transcript_sync::list_pending_transcript_uploads(store_of(call));
  if (!sessions) return sessions.take_error();
  return Json(sessions.value());
}

}  // namespace murla::commands::transcript_sync::ops
