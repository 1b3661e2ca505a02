#pragma once
// Sealing of journal payloads: the associated data that binds a payload to
// its session, position and kind; AES-256-GCM with a fresh nonce per
// payload; and the per-session keys kept in the keyring, one item per input
// session. All functions are stateless and may run on any thread; none of
// them may be called while the store's connection lock is held (the key
// operations talk to the keyring).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/secret_bytes.h"
#include "journal_crypto/encrypted_payload.h"

namespace murla::platform::keyring {
class Keyring;
}

namespace murla::journal_crypto {

inline constexpr std::size_t kSessionKeyBytes = 32;
// The 16 ASCII characters that open every payload's associated data: the
// journal format and its version.
inline constexpr std::string_view kAadLabel = "murla-journal-v1";
inline constexpr std::string_view kRecoveryAudioChunkKind = "recovery_audio_chunk";

// Keyring attributes of a session key.
inline constexpr std::string_view kKeyService = "com.murla.desktop";
inline constexpr std::string_view kAccessGroupAttribute = "access_group";
inline constexpr std::string_view kAccessGroup = "K7QWX2MR9D.com.murla.desktop";
inline constexpr std::string_view kAccountPrefix = "input-session:";

// The label, a zero byte, `first_text`, a zero byte, `first_number` in
// decimal, a zero byte, `second_text`, a zero byte, `second_number` in
// decimal. An event uses (session id, event_seq, event_type, revision); an
// audio chunk (session id, first frame, "recovery_audio_chunk", last frame).
std::vector<std::uint8_t> journal_aad(std::string_view first_text, std::int64_t first_number,
                                      std::string_view second_text, std::int64_t second_number);

// Errors: "unable to initialize journal encryption", "journal encryption
// failed".
Result<EncryptedPayload> encrypt_payload(std::span<const std::uint8_t> key, std::span<const std::uint8_t> aad,
                                         std::span<const std::uint8_t> plaintext);
// Errors: "journal ciphertext is malformed" (a nonce other than 12 bytes, or
// a ciphertext shorter than its tag; checked before the key is touched), "unable to initialize journal
// decryption", "journal ciphertext authentication failed".
Result<SecretBytes> decrypt_payload(std::span<const std::uint8_t> key, std::span<const std::uint8_t> aad,
                                    const EncryptedPayload& payload);

// "input-session:" and the session UUID in lower-case hyphenated form; the
// id may be in any standard UUID form. Error: "journal_session_invalid".
Result<std::string> session_account(std::string_view session_id);

// "journal_keychain_" + operation + ":" + status.
std::string keychain_error_text(std::string_view operation, int status);

// Makes sure the session has a key: keeps one that exists (its length must
// be 32 bytes), else stores 32 fresh random bytes. Answers whether this call
// created the key. When another writer adds the key between the check and
// the creation, that key is kept.
Result<bool> create_session_key(platform::keyring::Keyring& keyring, std::string_view session_id);
// The session's key; a missing key is "journal_keychain_read:-25300".
Result<SecretBytes> read_session_key(platform::keyring::Keyring& keyring, std::string_view session_id);
// Deletes the session's key; a key that is already gone is a success.
Status delete_session_key(platform::keyring::Keyring& keyring, std::string_view session_id);

}  // namespace murla::journal_crypto
