/*
 * Seals and opens journal payloads with a key from the caller, and manages those keys as keyring
 * items. A session's key is created first and read back when needed; it then goes with the output
 * of journal_aad to encrypt_payload or decrypt_payload. Decryption succeeds only with the same key
 * and the same associated data as encryption. The create, read and delete functions all find their
 * item through key_item, so they agree on its attributes.
 */
#include "journal_crypto/journal_crypto.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <array>

#include "base/uuid.h"
#include "journal_crypto/aes_gcm.h"
#include "platform/keyring/keyring.h"

namespace murla::journal_crypto {
namespace {

namespace keyring = platform::keyring;

constexpr std::string_view kKeyLabel = "Murla input session key";

// A local copy of the key for one cipher operation, wiped when it ends.
class KeyCopy {
 public:
  // A key of the wrong size is not copied; size_ remembers the mismatch and span() then answers
  // empty, which callers turn into an initialisation error.
  explicit KeyCopy(std::span<const std::uint8_t> key) : size_(key.size()) {
    if (size_ == bytes_.size()) std::copy(key.begin(), key.end(), bytes_.begin());
  }
  // OPENSSL_cleanse is used because a plain memset on memory about to die may be optimised away.
  ~KeyCopy() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  KeyCopy(const KeyCopy&) = delete;
  KeyCopy& operator=(const KeyCopy&) = delete;

  // Empty when the key was not 32 bytes, so that initialisation fails.
  std::span<const std::uint8_t> span() const {
    return size_ == bytes_.size() ? std::span<const std::uint8_t>(bytes_) : std::span<const std::uint8_t>();
  }

 private:
  std::array<std::uint8_t, kSessionKeyBytes> bytes_{};
  std::size_t size_;
};

void append_text(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// An invalid session id fails here, before the keyring is contacted.
Result<keyring::ItemAttributes> key_item(std::string_view session_id) {
  auto account = session_account(session_id);
  if (!account) return account.take_error();
  return keyring::ItemAttributes{std::string(kKeyService),
                                 std::move(account.value()),
                                 {keyring::Attribute{std::string(kAccessGroupAttribute), std::string(kAccessGroup)}}};
}

// The bytes of an existing item must be a key; they are wiped either way.
Status check_key_length(const SecretBytes& bytes) {
  if (bytes.size() != kSessionKeyBytes) return make_error("journal_keychain_key_length");
  return {};
}

}  // namespace

std::vector<std::uint8_t> journal_aad(std::string_view first_text, std::int64_t first_number,
                                      std::string_view second_text, std::int64_t second_number) {
  std::vector<std::uint8_t> out;
  // The 44 covers the four zero bytes and two numbers of up to 20 characters each, the length of
  // the smallest 64-bit value with its minus sign.
  out.reserve(kAadLabel.size() + first_text.size() + second_text.size() + 44);
  append_text(out, kAadLabel);
  // The zero bytes keep neighbouring fields apart: without them, text "a1" with number 2 and text
  // "a" with number 12 would both read "a12". This holds as long as the texts contain no zero byte
  // themselves.
  out.push_back(0);
  append_text(out, first_text);
  out.push_back(0);
  append_text(out, fmt::format("{}", first_number));
  out.push_back(0);
  append_text(out, second_text);
  out.push_back(0);
  append_text(out, fmt::format("{}", second_number));
  return out;
}

Result<EncryptedPayload> encrypt_payload(std::span<const std::uint8_t> key, std::span<const std::uint8_t> aad,
                                         std::span<const std::uint8_t> plaintext) {
  const KeyCopy local(key);
  if (local.span().empty()) return make_error("unable to initialize journal encryption");
  EncryptedPayload payload;
  payload.nonce.resize(kNonceBytes);
  // GCM must not see the same nonce twice under one key, so each call draws a new one and stores
  // it beside the ciphertext for decryption.
  if (RAND_bytes(payload.nonce.data(), static_cast<int>(payload.nonce.size())) != 1) {
    return make_error("journal encryption failed");
  }
  auto sealed = aes_gcm::seal(local.span(), payload.nonce, aad, plaintext);
  if (sealed.failure == aes_gcm::SealFailure::Initialise) return make_error("unable to initialize journal encryption");
  if (sealed.failure) return make_error("journal encryption failed");
  payload.ciphertext = std::move(sealed.ciphertext);
  return payload;
}

Result<SecretBytes> decrypt_payload(std::span<const std::uint8_t> key, std::span<const std::uint8_t> aad,
                                    const EncryptedPayload& payload) {
  // A ciphertext shorter than its tag cannot be one.
  if (payload.nonce.size() != kNonceBytes || payload.ciphertext.size() < kTagBytes) {
    return make_error("journal ciphertext is malformed");
  }
  const KeyCopy local(key);
  if (local.span().empty()) return make_error("unable to initialize journal decryption");
  auto opened = aes_gcm::open(local.span(), payload.nonce, aad, payload.ciphertext);
  if (opened.failure == aes_gcm::OpenFailure::Initialise) return make_error("unable to initialize journal decryption");
  // A wrong key, different associated data and altered bytes all end here; GCM cannot tell them
  // apart.
  if (opened.failure) return make_error("journal ciphertext authentication failed");
  return std::move(opened.plaintext);
}

Result<std::string> session_account(std::string_view session_id) {
  // Parsing and printing the id again gives every accepted spelling of one UUID the same account,
  // so a session cannot end up with two keys.
  const auto uuid = parse_uuid(session_id);
  if (!uuid) return make_error("journal_session_invalid");
  return std::string(kAccountPrefix) + uuid->hyphenated();
}

std::string keychain_error_text(std::string_view operation, int status) {
  return fmt::format("journal_keychain_{}:{}", operation, status);
}

Result<bool> create_session_key(keyring::Keyring& keys, std::string_view session_id) {
  auto item = key_item(session_id);
  if (!item) return item.take_error();

  auto existing = keys.lookup(item.value());
  // An existing key is never replaced, even when its length is wrong: overwriting it would make
  // payloads already sealed with it unreadable.
  if (existing) {
    if (auto length = check_key_length(existing.value()); !length) return length.take_error();
    return false;
  }
  // Only a definite "not found" leads on to creating a key. Any other lookup failure leaves it
  // open whether one exists, so it is returned.
  if (!existing.error().not_found()) return make_error(keychain_error_text("inspect", existing.error().status));

  SecretBytes key(kSessionKeyBytes);
  // A random generator failure has no keyring status of its own, so it is reported as a "create"
  // error with the internal status.
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return make_error(keychain_error_text("create", keyring::kStatusInternal));
  }
  auto added = keys.add(item.value(), kKeyLabel, key.span());
  if (added) return true;
  if (added.error().status != keyring::kStatusDuplicateItem) {
    return make_error(keychain_error_text("create", added.error().status));
  }
  // Someone stored this session's key between the lookup and the add. That
  // key may already seal payloads, so it is kept; it only has to be a key.
  auto raced = keys.lookup(item.value());
  // This lookup can fail too, for example when the key was deleted again in the meantime; the call
  // then reports an error and does not retry.
  if (!raced) return make_error(keychain_error_text("inspect", raced.error().status));
  if (auto length = check_key_length(raced.value()); !length) return length.take_error();
  return false;
}

Result<SecretBytes> read_session_key(keyring::Keyring& keys, std::string_view session_id) {
  auto item = key_item(session_id);
  if (!item) return item.take_error();
  auto key = keys.lookup(item.value());
  // A missing key is an error here, unlike in create_session_key and delete_session_key.
  if (!key) return make_error(keychain_error_text("read", key.error().status));
  if (auto length = check_key_length(key.value()); !length) return length.take_error();
  return std::move(key.value());
}

Status delete_session_key(keyring::Keyring& keys, std::string_view session_id) {
  auto item = key_item(session_id);
  if (!item) return item.take_error();
  auto removed = keys.remove(item.value());
  if (!removed && !removed.error().not_found()) {
    return make_error(keychain_error_text("delete", removed.error().status));
  }
  return {};
}

}  // namespace murla::journal_crypto
