#include "commands/input_journal.h"

#include <openssl/crypto.h>

#include "base/base64.h"
#include "base/json_reader.h"
#include "base/secret_bytes.h"
#include "base/uuid.h"
#include "journal_crypto/journal_crypto.h"
#include "platform/keyring/keyring.h"
#include "storage/as_error.h"
#include "storage/storage.h"

namespace murla::commands::input_journal {
namespace {

namespace crypto = journal_crypto;
using murla::storage::input_journal::JournalError;

constexpr std::size_t kMaxIdBytes = 200;
constexpr std::size_t kMaxChunkBytes = 32768;
constexpr std::uint32_t kMinSampleRate = 8000;
constexpr std::uint32_t kMaxSampleRate = 192000;

// --- input records ----------------------------------------------------------

// The `input` records: objects whose unknown members are ignored; a value
// that is not an object has no fields.
constexpr json_reader::RecordForm kInputRecord{.shape = json_reader::ShapeText::None};

// --- helpers ----------------------------------------------------------------

// The audio plaintext: the sample rate as 4 bytes big-endian, then the PCM.
SecretBytes audio_plaintext(std::uint32_t sample_rate, std::span<const std::uint8_t> pcm) {
  SecretBytes plaintext(4 + pcm.size());
  plaintext.data()[0] = static_cast<std::uint8_t>(sample_rate >> 24);
  plaintext.data()[1] = static_cast<std::uint8_t>(sample_rate >> 16);
  plaintext.data()[2] = static_cast<std::uint8_t>(sample_rate >> 8);
  plaintext.data()[3] = static_cast<std::uint8_t>(sample_rate);
  std::copy(pcm.begin(), pcm.end(), plaintext.data() + 4);
  return plaintext;
}

// Deletes the key, then purges the ciphertext with `time` as the update time.
Status delete_key_and_purge(Storage& store, Keyring& keyring, std::string_view session_id, std::int64_t time) {
  if (auto deleted = crypto::delete_session_key(keyring, session_id); !deleted) return deleted;
  if (!store.journal_purge_ciphertext_after_key_delete(session_id, time)) {
    return make_error("journal_deletion_purge_failed");
  }
  return {};
}

}  // namespace

// --- records ----------------------------------------------------------------

Json to_json(const JournalDurabilityStatus& status) {
  Json out = Json::object();
  out["sessionId"] = status.session_id;
  out["state"] = status.state;
  out["startedAt"] = status.started_at;
  out["endedAt"] = status.ended_at ? Json(*status.ended_at) : Json(nullptr);
  out["activeElapsedMs"] = status.active_elapsed_ms;
  out["highestLocalSeq"] = status.highest_local_seq;
  out["highestRemoteAckSeq"] = status.highest_remote_ack_seq;
  out["syncState"] = status.sync_state;
  out["deletionState"] = status.deletion_state;
  return out;
}

Json to_json(const std::vector<JournalDurabilityStatus>& statuses) {
  Json out = Json::array();
  for (const auto& status : statuses) out.push_back(to_json(status));
  return out;
}

Json to_json(const JournalAppendResult& result) {
  Json out = Json::object();
  out["eventSeq"] = result.event_seq;
  out["highestLocalSeq"] = result.highest_local_seq;
  return out;
}

Result<CreateJournalSessionInput> read_create_session_input(const Json& value) {
  json_reader::RecordReader fields(value, kInputRecord);
  CreateJournalSessionInput input;
  input.session_id = fields.text("sessionId");
  input.started_at = fields.i64("startedAt");
  return fields.finish(std::move(input));
}

Result<AppendJournalEventInput> read_append_event_input(const Json& value) {
  json_reader::RecordReader fields(value, kInputRecord);
  AppendJournalEventInput input;
  input.event_id = fields.text("eventId");
  input.session_id = fields.text("sessionId");
  input.event_type = fields.text("eventType");
  input.revision = fields.i64("revision");
  input.start_offset_ms = fields.optional_i64("startOffsetMs");
  input.end_offset_ms = fields.optional_i64("endOffsetMs");
  input.text = fields.text("text");
  input.created_at = fields.i64("createdAt");
  return fields.finish(std::move(input));
}

Result<AppendRecoveryAudioChunkInput> read_append_audio_chunk_input(const Json& value) {
  json_reader::RecordReader fields(value, kInputRecord);
  AppendRecoveryAudioChunkInput input;
  input.chunk_id = fields.text("chunkId");
  input.session_id = fields.text("sessionId");
  input.first_frame_seq = fields.i64("firstFrameSeq");
  input.last_frame_seq = fields.i64("lastFrameSeq");
  input.sample_rate = fields.u32("sampleRate");
  input.pcm_base64 = fields.text("pcmBase64");
  input.created_at = fields.i64("createdAt");
  return fields.finish(std::move(input));
}

Result<FinalizeJournalSessionInput> read_finalize_session_input(const Json& value) {
  json_reader::RecordReader fields(value, kInputRecord);
  FinalizeJournalSessionInput input;
  input.session_id = fields.text("sessionId");
  input.ended_at = fields.i64("endedAt");
  input.active_elapsed_ms = fields.i64("activeElapsedMs");
  return fields.finish(std::move(input));
}

Result<MarkJournalRecoverableInput> read_mark_recoverable_input(const Json& value) {
  json_reader::RecordReader fields(value, kInputRecord);
  MarkJournalRecoverableInput input;
  input.session_id = fields.text("sessionId");
  input.reason_code = fields.text("reasonCode");
  input.updated_at = fields.i64("updatedAt");
  return fields.finish(std::move(input));
}

// --- commands ---------------------------------------------------------------

Status create_session(Storage& store, Keyring& keyring, const CreateJournalSessionInput& input) {
  if (!is_uuid(input.session_id)) return make_error("journal_session_invalid");
  // A deleted session must not get a key again: that would bring it back.
  if (auto existing = store.session_status(input.session_id);
      existing && existing->deletion_state != murla::storage::input_journal::kRetained) {
    return murla::storage::as_error(JournalError::not_retained());
  }
  auto created = crypto::create_session_key(keyring, input.session_id);
  if (!created) return created.take_error();

  auto inserted = store.journal_create_session(input.session_id, input.started_at);
  if (inserted) return {};
  // The store's lock is released here; only a key that this call created is
  // taken back.
  const std::string failure = inserted.error().kind() == JournalError::Kind::NotRetained
                                  ? inserted.error().text()
                                  : std::string("journal_create_storage_failed");
  if (created.value() && !crypto::delete_session_key(keyring, input.session_id)) {
    return make_error("journal_create_storage_failed_compensation_failed");
  }
  return make_error(failure);
}

Result<JournalAppendResult> append_event(Storage& store, Keyring& keyring, const AppendJournalEventInput& input) {
  if (!is_uuid(input.session_id)) return make_error("journal_session_invalid");
  if (input.event_id.empty() || input.event_id.size() > kMaxIdBytes || input.event_type.empty()) {
    return make_error("journal_event_identity_invalid");
  }
  auto key = crypto::read_session_key(keyring, input.session_id);
  if (!key) return key.take_error();

  const auto text = std::span(reinterpret_cast<const std::uint8_t*>(input.text.data()), input.text.size());
  auto seq = store.journal_append_event(input, [&](std::int64_t event_seq) {
    const auto aad = crypto::journal_aad(input.session_id, event_seq, input.event_type, input.revision);
    return crypto::encrypt_payload(key->span(), aad, text);
  });
  if (!seq) return murla::storage::as_error(seq.error());

  auto status = load_journal_status(store, input.session_id);
  if (!status) return status.take_error();
  return JournalAppendResult{seq.value(), status->highest_local_seq};
}

Status append_audio_chunk(Storage& store, Keyring& keyring, const AppendRecoveryAudioChunkInput& input) {
  auto key = crypto::read_session_key(keyring, input.session_id);
  if (!key) return key.take_error();
  if (!is_uuid(input.session_id)) return make_error("journal_session_invalid");
  if (input.chunk_id.empty() || input.chunk_id.size() > kMaxIdBytes)
    return make_error("recovery_audio_chunk_id_invalid");
  if (input.first_frame_seq < 1 || input.last_frame_seq < input.first_frame_seq) {
    return make_error("recovery_audio_frame_range_invalid");
  }
  if (input.sample_rate < kMinSampleRate || input.sample_rate > kMaxSampleRate) {
    return make_error("recovery_audio_sample_rate_invalid");
  }
  auto pcm_bytes = decode_base64_strict(input.pcm_base64);
  if (!pcm_bytes) return make_error("recovery_audio_base64_invalid");
  // The decoded samples are audio of the user: held in a wiped buffer only.
  const SecretBytes pcm{std::span<const std::uint8_t>(*pcm_bytes)};
  OPENSSL_cleanse(pcm_bytes->data(), pcm_bytes->size());
  if (pcm.empty() || pcm.size() > kMaxChunkBytes) return make_error("recovery_audio_chunk_size_invalid");
  // first >= 1, so the frame count cannot overflow.
  const auto frames = static_cast<std::uint64_t>(input.last_frame_seq - input.first_frame_seq) + 1;
  if (frames > pcm.size()) return make_error("recovery_audio_frame_range_invalid");

  const SecretBytes plaintext = audio_plaintext(input.sample_rate, pcm.span());
  const auto aad = crypto::journal_aad(input.session_id, input.first_frame_seq, crypto::kRecoveryAudioChunkKind,
                                       input.last_frame_seq);
  return store.journal_append_audio_chunk(
      input,
      [&](const crypto::EncryptedPayload& stored) {
        auto previous = crypto::decrypt_payload(key->span(), aad, stored);
        return previous && previous->size() == plaintext.size() &&
               CRYPTO_memcmp(previous->data(), plaintext.data(), plaintext.size()) == 0;
      },
      [&] { return crypto::encrypt_payload(key->span(), aad, plaintext.span()); });
}

Status finalize_session(Storage& store, const FinalizeJournalSessionInput& input) {
  if (!is_uuid(input.session_id)) return make_error("journal_session_invalid");
  if (auto done = store.journal_finalize_session(input.session_id, input.ended_at, input.active_elapsed_ms); !done) {
    return murla::storage::as_error(done.error());
  }
  return {};
}

Status mark_recoverable(Storage& store, const MarkJournalRecoverableInput& input) {
  if (!is_uuid(input.session_id)) return make_error("journal_session_invalid");
  if (auto done = store.journal_mark_recoverable(input.session_id, input.updated_at); !done) {
    return murla::storage::as_error(done.error());
  }
  return {};
}

Result<JournalDurabilityStatus> load_journal_status(Storage& store, std::string_view session_id) {
  if (!is_uuid(session_id)) return make_error("journal_session_invalid");
  auto status = store.session_status(session_id);
  if (!status) return make_error("journal_session_not_found");
  return std::move(status.value());
}

Result<std::vector<JournalDurabilityStatus>> list_recoverable(Storage& store) {
  auto sessions = store.journal_list_recoverable();
  if (!sessions) return murla::storage::as_error(sessions.error());
  return std::move(sessions.value());
}

Result<JournalDurabilityStatus> request_permanent_deletion(Storage& store, Keyring& keyring,
                                                           std::string_view session_id, std::int64_t updated_at) {
  if (!is_uuid(session_id)) return make_error("journal_session_invalid");
  if (!store.journal_prepare_deletion(session_id, updated_at)) return make_error("journal_deletion_prepare_failed");
  // The deletion (local and remote) is committed; the key goes next, with the
  // store's lock released, and then the ciphertext.
  if (auto done = delete_key_and_purge(store, keyring, session_id, updated_at); !done) return done.take_error();
  return load_journal_status(store, session_id);
}

Status resume_prepared_deletions(Storage& store, Keyring& keyring) {
  auto sessions = store.journal_unfinished_deletions();
  if (!sessions) return make_error("journal_deletion_resume_query_failed");
  Status first;
  for (const auto& session : sessions.value()) {
    auto done = delete_key_and_purge(store, keyring, session.session_id, session.updated_at);
    if (!done && first) first = done.take_error();
  }
  return first;
}

}  // namespace murla::commands::input_journal

namespace murla::commands::input_journal::ops {
namespace {

template <class T>
bridge::CommandOutcome json_outcome(Result<T> result) {
  if (!result) return result.take_error();
  return to_json(result.value());
}

// Reads the `input` record with `read`; a record the reader refuses is
// answered with the bridge's argument error for `input`.
template <class Read>
auto read_input(const bridge::CommandCall& call, Read read) -> decltype(read(call.json("input"))) {
  auto input = read(call.json("input"));
  if (!input) return make_error(bridge::invalid_args_text(call.name(), "input", input.error().text));
  return input;
}

Storage& store_of(bridge::CommandCall& call) { return call.state<Storage>(); }
Keyring& keyring() { return platform::keyring::secret_service(); }

}  // namespace

bridge::CommandOutcome create_session(bridge::CommandCall& call) {
  auto input = read_input(call, read_create_session_input);
  if (!input) return input.take_error();
  return bridge::status_outcome(input_journal::create_session(store_of(call), keyring(), input.value()));
}

bridge::CommandOutcome append_event(bridge::CommandCall& call) {
  auto input = read_input(call, read_append_event_input);
  if (!input) return input.take_error();
  return json_outcome(input_journal::append_event(store_of(call), keyring(), input.value()));
}

bridge::CommandOutcome append_audio_chunk(bridge::CommandCall& call) {
  auto input = read_input(call, read_append_audio_chunk_input);
  if (!input) return input.take_error();
  return bridge::status_outcome(input_journal::append_audio_chunk(store_of(call), keyring(), input.value()));
}

bridge::CommandOutcome finalize_session(bridge::CommandCall& call) {
  auto input = read_input(call, read_finalize_session_input);
  if (!input) return input.take_error();
  return bridge::status_outcome(input_journal::finalize_session(store_of(call), input.value()));
}

bridge::CommandOutcome mark_recoverable(bridge::CommandCall& call) {
  auto input = read_input(call, read_mark_recoverable_input);
  if (!input) return input.take_error();
  return bridge::status_outcome(input_journal::mark_recoverable(store_of(call), input.value()));
}

bridge::CommandOutcome status(bridge::CommandCall& call) {
  return json_outcome(load_journal_status(store_of(call), call.text("sessionId")));
}

bridge::CommandOutcome list_recoverable(bridge::CommandCall& call) {
  return json_outcome(input_journal::list_recoverable(store_of(call)));
}

bridge::CommandOutcome request_permanent_deletion(bridge::CommandCall& call) {
  return json_outcome(input_journal::request_permanent_deletion(store_of(call), keyring(), call.text("sessionId"),
                                                                call.i64("updatedAt")));
}

}  // namespace murla::commands::input_journal::ops
