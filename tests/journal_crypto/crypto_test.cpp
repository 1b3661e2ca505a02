// Payload sealing, its associated data, and the session keys on the
// in-memory keyring.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "journal_crypto/aes_gcm.h"
#include "journal_crypto/journal_crypto.h"
#include "platform/keyring/memory_keyring.h"
#include "support/journal_test_support.h"

namespace murla {
namespace {

using namespace journal_crypto;
using platform::keyring::MemoryKeyring;
using testing::bytes;
using testing::hex;
using testing::text;

// AES-256-GCM test cases 13 to 16 of the GCM specification (McGrew and
// Viega), the 96-bit-IV cases for 256-bit keys.
struct KnownAnswer {
  // Each value is hex text that hex() turns into bytes, and an empty string stands for an empty
  // field. Ciphertext and tag are kept apart here, while the code under test handles them as one
  // run of bytes.
  const char* name;
  const char* key;
  const char* iv;
  const char* aad;
  const char* plaintext;
  const char* ciphertext;
  const char* tag;
};

constexpr KnownAnswer kKnownAnswers[] = {
    {"13", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

// Sealing goes through aes_gcm::seal because it takes the IV as an argument, which makes the
// output repeatable; encrypt_payload picks its own nonce and could not be compared with a fixed
// answer. Opening uses decrypt_payload, the function that production payloads pass through.
TEST(AesGcmTest, KnownAnswersSealAndOpen) {
  for (const KnownAnswer& c : kKnownAnswers) {
    SCOPED_TRACE(std::string("test case ") + c.name);
    // Builds ciphertext followed by tag, the layout that seal returns and decrypt_payload expects.
    // Case 13 has no plaintext, so this is the 16 tag bytes alone; case 16 gives 60 + 16 = 76
    // bytes.
    auto expected = hex(c.ciphertext);
    const auto tag = hex(c.tag);
    expected.insert(expected.end(), tag.begin(), tag.end());

    auto sealed = aes_gcm::seal(hex(c.key), hex(c.iv), hex(c.aad), hex(c.plaintext));
    ASSERT_FALSE(sealed.failure);
    EXPECT_EQ(sealed.ciphertext, expected);

    // Opens the published bytes rather than the result of seal, so an error that sealing and
    // opening share cannot cancel itself out.
    auto opened = decrypt_payload(hex(c.key), hex(c.aad), EncryptedPayload{hex(c.iv), expected});
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ(std::vector<std::uint8_t>(opened->data(), opened->data() + opened->size()), hex(c.plaintext));
  }
}

// The associated data is never stored with the payload but rebuilt when opening, so its exact
// bytes are a format: a change here would leave earlier payloads unopenable.
TEST(JournalAadTest, IsTheLabelAndFourZeroSeparatedFields) {
  EXPECT_EQ(kAadLabel.size(), 16u);
  // Numbers are written as decimal text and the last one is signed, so -3 becomes the two
  // characters "-3".
  const auto aad = journal_aad("s-1", 12, "asr_final", -3);
  using namespace std::string_literals;
  // The s suffix matters: adding '\0' to a plain literal would be pointer arithmetic and drop the
  // separator. The zeros keep field boundaries apart, since without them "s-1" with 12 and "s-11"
  // with 2 would both read "s-112".
  EXPECT_EQ(std::string(aad.begin(), aad.end()),
            "murla-journal-v1"s + '\0' + "s-1" + '\0' + "12" + '\0' + "asr_final" + '\0' + "-3");
}

// 32 bytes is the AES-256 key length.
const std::vector<std::uint8_t> kKey(32, 0x42);
constexpr std::string_view kSession = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

// Both sealings share key, associated data and text, so a difference between them can only come
// from the nonce. GCM loses its secrecy and its authentication when a nonce repeats under one key.
TEST(PayloadTest, EachSealingHasItsOwnNonceAndAllOpen) {
  const auto aad = journal_aad(kSession, 1, "transcript_revision", 0);
  auto first = encrypt_payload(kKey, aad, bytes("hello"));
  auto second = encrypt_payload(kKey, aad, bytes("hello"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->nonce.size(), 12u);
  // GCM does not pad: the 5 bytes of "hello" stay 5, followed by the 16-byte tag.
  EXPECT_EQ(first->ciphertext.size(), 5u + 16u);
  EXPECT_NE(first->nonce, second->nonce);
  EXPECT_NE(first->ciphertext, second->ciphertext);
  EXPECT_EQ(text(decrypt_payload(kKey, aad, first.value()).value()), "hello");
  EXPECT_EQ(text(decrypt_payload(kKey, aad, second.value()).value()), "hello");

  // An empty text is a valid payload. Its 16 bytes are the tag alone, which is also the shortest
  // ciphertext that is not malformed.
  auto empty = encrypt_payload(kKey, aad, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->ciphertext.size(), 16u);
  auto opened = decrypt_payload(kKey, aad, empty.value());
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

// Associated data binds a payload to its session, sequence number, kind and last field. The cases
// alter what the payload is opened with, or the payload itself, and each must fail authentication.
TEST(PayloadTest, APayloadMovedElsewhereDoesNotOpen) {
  const auto event_aad = journal_aad(kSession, 4, "transcript_revision", 2);
  // A chunk uses the same four fields as an event, with its own kind. The last field, 16 here, is
  // what the frame range case changes to 17.
  const auto chunk_aad = journal_aad(kSession, 1, kRecoveryAudioChunkKind, 16);
  const auto event = encrypt_payload(kKey, event_aad, bytes("the text")).value();
  const auto chunk = encrypt_payload(kKey, chunk_aad, bytes("pcm")).value();
  // Works on a copy, so the other cases keep the intact event. One flipped bit is enough, and the
  // length stays valid, so the payload gets as far as the tag check.
  auto flipped = event;
  flipped.ciphertext[0] ^= 1;
  const std::vector<std::uint8_t> other_key(32, 0x43);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> aad;
    EncryptedPayload payload;
  };
  const Case cases[] = {
      {"another sequence number", kKey, journal_aad(kSession, 5, "transcript_revision", 2), event},
      {"another event type", kKey, journal_aad(kSession, 4, "asr_final", 2), event},
      {"another revision", kKey, journal_aad(kSession, 4, "transcript_revision", 3), event},
      {"another session", kKey, journal_aad("8d444840-9dc0-11d1-b245-5ffdce74fad2", 4, "transcript_revision", 2),
       event},
      {"an event read as a chunk", kKey, chunk_aad, event},
      {"another frame range", kKey, journal_aad(kSession, 1, kRecoveryAudioChunkKind, 17), chunk},
      {"another key", other_key, event_aad, event},
      {"an altered ciphertext", kKey, event_aad, flipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = decrypt_payload(c.key, c.aad, c.payload);
    ASSERT_FALSE(opened);
    // Wrong key, wrong place and altered bytes give the same message: GCM only reports that the
    // tag does not match, not why.
    EXPECT_EQ(opened.error().text, "journal ciphertext authentication failed");
  }
}

// The order of checks is seen through an empty key. A payload with wrong lengths must yield the
// length error, although the key would fail as well.
TEST(PayloadTest, MalformedPayloadsAreRefusedBeforeTheKeyIsUsed) {
  const auto aad = journal_aad(kSession, 1, "asr_final", 0);
  const auto sealed = encrypt_payload(kKey, aad, bytes("text")).value();
  // An empty key would fail to initialise; "malformed" shows it was not reached.
  const std::vector<std::uint8_t> no_key;
  // Nonces one byte below and above 12, then ciphertexts of 15 and 0 bytes, both too short to hold
  // the 16-byte tag. The other half of each payload is valid, so just one length is wrong at a
  // time.
  const EncryptedPayload cases[] = {
      {std::vector<std::uint8_t>(11), sealed.ciphertext},
      {std::vector<std::uint8_t>(13), sealed.ciphertext},
      {sealed.nonce, std::vector<std::uint8_t>(sealed.ciphertext.begin(), sealed.ciphertext.begin() + 15)},
      {sealed.nonce, {}},
  };
  for (const auto& payload : cases) {
    SCOPED_TRACE(::testing::Message() << payload.nonce.size() << "-byte nonce, " << payload.ciphertext.size()
                                      << "-byte ciphertext");
    EXPECT_EQ(decrypt_payload(no_key, aad, payload).error().text, "journal ciphertext is malformed");
  }
  // The control for the loop above: with a well-formed payload the same empty key does reach the
  // cipher and fails there.
  EXPECT_EQ(decrypt_payload(no_key, aad, sealed).error().text, "unable to initialize journal decryption");
  EXPECT_EQ(encrypt_payload(no_key, aad, bytes("x")).error().text, "unable to initialize journal encryption");
}

// The account name is built from the parsed id, not from the caller's spelling. Otherwise one
// session could end up with two keys, and payloads sealed under one would not open under the
// other.
TEST(SessionAccountTest, EveryStandardFormReachesTheSameAccount) {
  const std::string expected = "input-session:7d444840-9dc0-11d1-b245-5ffdce74fad2";
  for (const char* form : {"7d444840-9dc0-11d1-b245-5ffdce74fad2", "7D444840-9DC0-11D1-B245-5FFDCE74FAD2",
                           "7d4448409dc011d1b2455ffdce74fad2", "{7d444840-9dc0-11d1-b245-5ffdce74fad2}",
                           "urn:uuid:7d444840-9dc0-11d1-b245-5ffdce74fad2"}) {
    SCOPED_TRACE(form);
    auto account = session_account(form);
    ASSERT_TRUE(account);
    EXPECT_EQ(account.value(), expected);
  }
  // The near misses are a digit too few, an underscore for a hyphen, a g among the hex digits and
  // an unclosed brace. The one ending in x has the right 36 characters but lacks a hyphen, so a
  // length check alone would let it pass.
  for (const char* invalid : {"", "7d444840-9dc0-11d1-b245-5ffdce74fad", "7d444840-9dc0-11d1-b245_5ffdce74fad2",
                              "7d444840-9dc0-11d1-b245-5ffdce74fag2", "{7d444840-9dc0-11d1-b245-5ffdce74fad2",
                              "7d444840-9dc011d1-b245-5ffdce74fad2x", "session-1"}) {
    SCOPED_TRACE(invalid);
    EXPECT_EQ(session_account(invalid).error().text, "journal_session_invalid");
  }
}

// create_session_key answers true when it stored a new key and false when one was already there.
// Replacing an existing key would make everything sealed under it unreadable.
TEST(SessionKeyTest, CreateKeepsTheFirstKeyAndDeleteIsRepeatable) {
  MemoryKeyring keys;
  ASSERT_TRUE(create_session_key(keys, kSession).value());
  const auto key = read_session_key(keys, kSession).value();
  const auto aad = journal_aad(kSession, 1, "asr_final", 0);
  const auto sealed = encrypt_payload(key.span(), aad, bytes("kept")).value();

  // The upper-case spelling names the same account, so this finds the existing key and adds no
  // second item.
  EXPECT_FALSE(create_session_key(keys, "7D444840-9DC0-11D1-B245-5FFDCE74FAD2").value());
  EXPECT_EQ(keys.item_count(), 1u);
  // Opening the earlier payload proves that the stored key is still the first one; the item count
  // alone could not show a replacement.
  EXPECT_EQ(text(decrypt_payload(read_session_key(keys, kSession).value().span(), aad, sealed).value()), "kept");

  ASSERT_TRUE(delete_session_key(keys, kSession));
  // With the item gone, reading fails with the keyring's status appended to the message. Deleting
  // again still succeeds, so a caller may repeat it.
  EXPECT_EQ(read_session_key(keys, kSession).error().text, "journal_keychain_read:-25300");
  EXPECT_TRUE(delete_session_key(keys, kSession));
}

TEST(SessionKeyTest, AnInvalidIdNeverReachesTheKeyring) {
  MemoryKeyring keys;
  EXPECT_EQ(create_session_key(keys, "nope").error().text, "journal_session_invalid");
  EXPECT_EQ(read_session_key(keys, "nope").error().text, "journal_session_invalid");
  EXPECT_EQ(delete_session_key(keys, "nope").error().text, "journal_session_invalid");
  // The keyring counts its calls by operation; a sum of zero means the id was rejected before any
  // of the three was tried.
  EXPECT_EQ(keys.calls(MemoryKeyring::Operation::Lookup) + keys.calls(MemoryKeyring::Operation::Add) +
                keys.calls(MemoryKeyring::Operation::Remove),
            0);
}

TEST(SessionKeyTest, KeyringFailuresCarryTheOperationAndStatus) {
  using Op = MemoryKeyring::Operation;
  struct Case {
    Op failing;
    int status;
    // The expected error texts of the three calls, where an empty string means that the call
    // succeeds.
    std::string create, read, remove;
  };
  // A failing lookup stops both create and read, under different prefixes, but not delete. When
  // add fails nothing is stored, so the read reports -25300 and the delete still succeeds.
  const Case cases[] = {
      {Op::Lookup, -25308, "journal_keychain_inspect:-25308", "journal_keychain_read:-25308", ""},
      {Op::Add, -25293, "journal_keychain_create:-25293", "journal_keychain_read:-25300", ""},
      {Op::Remove, -25291, "", "", "journal_keychain_delete:-25291"},
  };
  for (const Case& c : cases) {
    // The three calls share one keyring and run in this order, so read and delete see whatever
    // create left behind. Each case starts from an empty keyring.
    MemoryKeyring keys;
    keys.fail(c.failing, c.status);
    auto create = create_session_key(keys, kSession);
    EXPECT_EQ(create ? "" : create.error().text, c.create);
    auto read = read_session_key(keys, kSession);
    EXPECT_EQ(read ? "" : read.error().text, c.read);
    auto remove = delete_session_key(keys, kSession);
    EXPECT_EQ(remove ? "" : remove.error().text, c.remove);
  }
}

// A keyring on which another writer stores the session's key between the
// creation's lookup and its add.
class RacingKeyring final : public platform::keyring::Keyring {
 public:
  Result<SecretBytes, platform::keyring::KeyringError> lookup(const platform::keyring::ItemAttributes& item) override {
    if (!raced_) {
      raced_ = true;
      // The answer is taken before the other writer stores its key, so the caller is told the item
      // is missing although it exists by the time this returns.
      auto missing = inner.lookup(item);
      (void)inner.store(item, "other writer", std::vector<std::uint8_t>(32, 0x77));
      return missing;
    }
    return inner.lookup(item);
  }
  Result<void, platform::keyring::KeyringError> add(const platform::keyring::ItemAttributes& item,
                                                    std::string_view label,
                                                    std::span<const std::uint8_t> secret) override {
    return inner.add(item, label, secret);
  }
  Result<void, platform::keyring::KeyringError> store(const platform::keyring::ItemAttributes& item,
                                                      std::string_view label,
                                                      std::span<const std::uint8_t> secret) override {
    return inner.store(item, label, secret);
  }
  Result<void, platform::keyring::KeyringError> remove(const platform::keyring::ItemAttributes& item) override {
    return inner.remove(item);
  }

  MemoryKeyring inner;

 private:
  // Limits the race to the first lookup. Later lookups pass straight through and find the other
  // writer's key.
  bool raced_ = false;
};

// Losing the race is not an error: create_session_key answers false, as for any key that already
// exists, and the key read back is the other writer's 32 bytes of 0x77.
TEST(SessionKeyTest, TheRacePathKeepsTheKeyTheOtherWriterStored) {
  RacingKeyring keys;
  auto created = create_session_key(keys, kSession);
  ASSERT_TRUE(created) << created.error().text;
  EXPECT_FALSE(created.value());
  EXPECT_EQ(keys.inner.item_count(), 1u);
  EXPECT_EQ(text(read_session_key(keys, kSession).value()), std::string(32, '\x77'));
}

}  // namespace
}  // namespace murla
