// The Secret Service backend on a real gnome-keyring (run by
// with_keyring.sh), and the journal's session keys on it.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "journal_crypto/journal_crypto.h"
#include "platform/keyring/keyring.h"

namespace murla {
namespace {

using platform::keyring::ItemAttributes;
using platform::keyring::Keyring;
namespace keyring = platform::keyring;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const SecretBytes& secret) { return {secret.data(), secret.data() + secret.size()}; }

// Runs a command line and answers its standard output.
std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return out;
}

ItemAttributes item(std::string account) { return {"com.murla.desktop", std::move(account), {}}; }

constexpr std::string_view kSession = "0F8D2C4E-1B3A-4C5D-9E6F-7A8B9C0D1E2F";

class SecretServiceTest : public ::testing::Test {
 protected:
  Keyring& keys_ = keyring::secret_service();
};

TEST_F(SecretServiceTest, StoreReplaceLookupAndRemove) {
  const auto id = item("store-test");
  ASSERT_TRUE(keys_.store(id, "Murla test", bytes("first")));
  ASSERT_TRUE(keys_.store(id, "Murla test", bytes("second")));
  auto found = keys_.lookup(id);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(text(found.value()), "second");

  ASSERT_TRUE(keys_.remove(id));
  auto gone = keys_.lookup(id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().status, keyring::kStatusItemNotFound);
  auto again = keys_.remove(id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, keyring::kStatusItemNotFound);
}

TEST_F(SecretServiceTest, AddNeverReplacesAnExistingSecret) {
  const auto id = item("add-test");
  ASSERT_TRUE(keys_.add(id, "Murla test", bytes("kept")));
  auto second = keys_.add(id, "Murla test", bytes("other"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().status, keyring::kStatusDuplicateItem);
  EXPECT_EQ(text(keys_.lookup(id).value()), "kept");
  // One item only: a search by the attributes lists one secret.
  EXPECT_EQ(run("secret-tool search --all service com.murla.desktop account add-test 2>&1 | grep -c '^secret = '"),
            "1\n");
  ASSERT_TRUE(keys_.remove(id));
}

TEST_F(SecretServiceTest, ItemsAreSharedWithSecretTool) {
  // What Murla stores, secret-tool finds by the two attributes...
  ASSERT_TRUE(keys_.store(item("workspace-token"), "Murla workspace token", bytes("s3cret")));
  EXPECT_EQ(run("secret-tool lookup service com.murla.desktop account workspace-token"), "s3cret");
  // ...and what a script stores that way, Murla finds.
  run("printf %s from-script | secret-tool store --label=script service com.murla.desktop account scripted");
  auto scripted = keys_.lookup(item("scripted"));
  ASSERT_TRUE(scripted) << scripted.error().message;
  EXPECT_EQ(text(scripted.value()), "from-script");
  EXPECT_TRUE(keys_.remove(item("scripted")));
  EXPECT_TRUE(keys_.remove(item("workspace-token")));
}

// A lookup goes straight to the item an earlier lookup found; whatever
// another client did to it meanwhile, the answer is what a fresh search gives.
TEST_F(SecretServiceTest, ALookupAfterAnotherClientChangedTheItemSeesTheChange) {
  struct Case {
    const char* name;
    const char* between;   // run by secret-tool between the two lookups
    const char* expected;  // nullptr: not found
  };
  const Case cases[] = {
      {"secret replaced", "printf %s second | secret-tool store --label=t service com.murla.desktop account seen",
       "second"},
      {"item removed", "secret-tool clear service com.murla.desktop account seen", nullptr},
      {"item removed and stored anew",
       "secret-tool clear service com.murla.desktop account seen && "
       "printf %s third | secret-tool store --label=t service com.murla.desktop account seen",
       "third"},
  };
  const auto id = item("seen");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(keys_.store(id, "Murla test", bytes("first")));
    auto first = keys_.lookup(id);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(text(first.value()), "first");
    run(c.between);
    for (int again = 0; again < 2; ++again) {
      auto second = keys_.lookup(id);
      if (c.expected == nullptr) {
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().status, keyring::kStatusItemNotFound);
      } else {
        ASSERT_TRUE(second) << second.error().message;
        EXPECT_EQ(text(second.value()), c.expected);
      }
    }
    (void)keys_.remove(id);
  }
  // An item this keyring removed itself is not found either.
  ASSERT_TRUE(keys_.store(id, "Murla test", bytes("own")));
  ASSERT_TRUE(keys_.lookup(id));
  ASSERT_TRUE(keys_.remove(id));
  EXPECT_EQ(keys_.lookup(id).error().status, keyring::kStatusItemNotFound);
}

TEST_F(SecretServiceTest, SessionKeysLiveOneItemPerSession) {
  auto created = journal_crypto::create_session_key(keys_, kSession);
  ASSERT_TRUE(created) << created.error().text;
  EXPECT_TRUE(created.value());
  auto key = journal_crypto::read_session_key(keys_, kSession);
  ASSERT_TRUE(key) << key.error().text;
  EXPECT_EQ(key->size(), 32u);

  // A second creation keeps the key; the upper-case id reaches the same item.
  auto again = journal_crypto::create_session_key(keys_, kSession);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again.value());
  EXPECT_EQ(text(journal_crypto::read_session_key(keys_, kSession).value()), text(key.value()));

  // The item carries the service, the lower-case account and the access group.
  const std::string listed = run("secret-tool search --all service com.murla.desktop 2>&1");
  EXPECT_THAT(listed, ::testing::HasSubstr("attribute.account = input-session:0f8d2c4e-1b3a-4c5d-9e6f-7a8b9c0d1e2f"));
  EXPECT_THAT(listed, ::testing::HasSubstr("attribute.access_group = K7QWX2MR9D.com.murla.desktop"));

  ASSERT_TRUE(journal_crypto::delete_session_key(keys_, kSession));
  auto read = journal_crypto::read_session_key(keys_, kSession);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "journal_keychain_read:-25300");
  EXPECT_TRUE(journal_crypto::delete_session_key(keys_, kSession));
}

TEST_F(SecretServiceTest, AStoredValueThatIsNotAKeyIsRefused) {
  const ItemAttributes session_item{"com.murla.desktop",
                                    "input-session:0f8d2c4e-1b3a-4c5d-9e6f-7a8b9c0d1e2f",
                                    {{"access_group", "K7QWX2MR9D.com.murla.desktop"}}};
  for (std::size_t length : {31u, 33u}) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(keys_.store(session_item, "wrong", std::vector<std::uint8_t>(length, 7)));
    auto read = journal_crypto::read_session_key(keys_, kSession);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, "journal_keychain_key_length");
    auto created = journal_crypto::create_session_key(keys_, kSession);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text, "journal_keychain_key_length");
  }
  ASSERT_TRUE(keys_.remove(session_item));
}

// Run by its own test entry, in an environment whose session bus address
// leads nowhere.
TEST(NoSecretServiceTest, EveryOperationFailsAsUnavailable) {
  Keyring& keys = keyring::secret_service();
  auto lookup = keys.lookup(item("anything"));
  ASSERT_FALSE(lookup);
  EXPECT_EQ(lookup.error().status, keyring::kStatusNotAvailable) << lookup.error().message;
  EXPECT_EQ(keys.store(item("anything"), "x", bytes("x")).error().status, keyring::kStatusNotAvailable);
  EXPECT_EQ(keys.add(item("anything"), "x", bytes("x")).error().status, keyring::kStatusNotAvailable);
  EXPECT_EQ(keys.remove(item("anything")).error().status, keyring::kStatusNotAvailable);

  EXPECT_EQ(journal_crypto::create_session_key(keys, kSession).error().text, "journal_keychain_inspect:-25291");
  EXPECT_EQ(journal_crypto::read_session_key(keys, kSession).error().text, "journal_keychain_read:-25291");
  EXPECT_EQ(journal_crypto::delete_session_key(keys, kSession).error().text, "journal_keychain_delete:-25291");
}

}  // namespace
}  // namespace murla
