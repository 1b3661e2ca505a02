// The workspace store on a real SQLite file: credentials are looked up
// without the writer, in parallel, and their last use is written at most once
// per resolution; a file of an earlier version opens.
#include "server/workspace_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "server/secrets.h"
#include "tests/support/temp_dir.h"

namespace murla::server {
namespace {

using murla::testing::TempDir;

// What the tests keep of an enrolled member: the hash that authenticate() takes and the id by
// which the credential is read back or revoked. The token itself is dropped, because the store is
// handed nothing but its hash.
struct Member {
  std::string token_hash;
  std::string credential_id;
};

// Makes a fresh invite and redeems it at once. Both calls hash the same code, which is how the
// redemption finds the invite. A failure is recorded without ending the test, and the member then
// comes back with an empty credential id.
Member enroll(WorkspaceStore& store, const std::string& name, std::int64_t now) {
  const std::string code = random_hex(8);
  EXPECT_TRUE(store.create_invite(sha256_hex(code), "invite", 1, now + 3600));
  const std::string token_hash = sha256_hex(random_hex(16));
  auto credential = store.redeem_invite(sha256_hex(code), token_hash, name, "device", now);
  // The result has two layers: the outer one is false on an error, the inner one when no
  // credential came of it. Both are tested before anything is read.
  EXPECT_TRUE(credential && *credential);
  return Member{token_hash, credential && *credential ? (*credential)->credential_id : ""};
}

// Gives nullopt for a failed read, an unknown credential and a credential without a last use
// alike. Compared with a plain number, each of these counts as a mismatch.
std::optional<std::int64_t> stored_last_use(WorkspaceStore& store, const std::string& credential_id) {
  auto c = store.credential(credential_id);
  return c && *c ? (*c)->last_used_at : std::nullopt;
}

TEST(WorkspaceStoreTest, ALastUseIsWrittenAtMostOncePerResolution) {
  TempDir data;
  auto store = WorkspaceStore::open(data.path());
  ASSERT_TRUE(store) << store.error().text;
  const Member m = enroll(**store, "Ann", 1000);
  struct Step {
    std::int64_t now;
    std::int64_t stored;
  };
  // The rows run against one store, so each depends on the ones before. 1059 is 59 past the stored
  // 1000 and changes nothing, 1060 is 60 past it and is written; 1100 is then only 40 past 1060,
  // and 2000 is 940 past it.
  const std::vector<Step> steps = {
      {1000, 1000},                // the first use is written
      {1001, 1000},                // within the resolution: not again
      {1059, 1000}, {1060, 1060},  // a resolution later: written
      {1100, 1060}, {2000, 2000},
  };
  for (const Step& s : steps) {
    auto found = (*store)->authenticate(m.token_hash, s.now);
    ASSERT_TRUE(found && *found) << s.now;
    EXPECT_EQ(stored_last_use(**store, m.credential_id), s.stored) << s.now;
  }
}

TEST(WorkspaceStoreTest, CredentialsAreLookedUpWhileAnotherWriterHoldsTheFile) {
  TempDir data;
  auto store = WorkspaceStore::open(data.path());
  ASSERT_TRUE(store) << store.error().text;
  const Member m = enroll(**store, "Ann", 1000);
  // Writes the first use before the file is locked. The lookups at 1001 to 1003 below then fall
  // within the resolution and have no last use to write, so they can do without the writer.
  ASSERT_TRUE((*store)->authenticate(m.token_hash, 1000));

  // Another connection takes the file's write lock and keeps it.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((data / "workspace.sqlite3").c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once instead of at the first write. Nothing commits,
  // so the lock stays until the ROLLBACK below, which also undoes the label.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE invites SET label = 'held'", nullptr, nullptr, nullptr),
            SQLITE_OK);
  for (int i = 0; i < 3; ++i) {
    auto found = (*store)->authenticate(m.token_hash, 1001 + i);
    ASSERT_TRUE(found) << "a lookup waited for the writer and failed: " << found.error().text;
    ASSERT_TRUE(*found);
    EXPECT_EQ((**found).user_name, "Ann");
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

// NOLINTNEXTLINE(readability-function-size): the writers and the readers of one scenario, read top to bottom
TEST(WorkspaceStoreTest, ParallelLookupsSeeEveryWriteThatCameBefore) {
  TempDir data;
  auto store = WorkspaceStore::open(data.path(), 3);
  ASSERT_TRUE(store) << store.error().text;
  WorkspaceStore& s = **store;
  std::vector<Member> members;
  members.reserve(8);
  // All members are enrolled before a thread starts; from then on the vector is only read and
  // needs no lock.
  for (int i = 0; i < 8; ++i) members.push_back(enroll(s, "member " + std::to_string(i), 1000));

  std::atomic<int> errors = 0;
  // Kept apart from `errors`: that one counts calls that failed, this one lookups that succeeded
  // but found no credential or somebody else's.
  std::atomic<int> wrong = 0;
  {
    // A jthread joins when it is destroyed, so the end of this block waits for all readers and the
    // writer. The checks after it see the final counts.
    std::vector<std::jthread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t) {
      // `t` is copied because the loop goes on changing it; everything else is shared by reference
      // and outlives the block.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 300; ++i) {
          // Each thread starts at another member and moves on by one: thread 6 asks for 6, 7, 0, 1
          // and so on. The threads thus meet on the same members at different times.
          const Member& m = members[static_cast<std::size_t>((t + i) % 8)];
          // The times run from 1000 to 1299, across several resolutions, so some of these lookups
          // also write a last use while invites are being made.
          auto found = s.authenticate(m.token_hash, 1000 + i);
          if (!found) {
            ++errors;
          } else if (!*found || (*found)->credential_id != m.credential_id) {
            ++wrong;
          }
        }
      });
    }
    // Writes go on meanwhile: invites made, one member removed and checked.
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (!s.create_invite(sha256_hex(random_hex(8)), "more", 1, 5000)) ++errors;
      }
    });
  }
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(wrong, 0);
  ASSERT_TRUE(s.revoke_credential(members[0].credential_id));
  auto gone = s.authenticate(members[0].token_hash, 2000);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone) << "a revoked credential seen by a reader";
  auto invites = s.list_invites();
  ASSERT_TRUE(invites);
  // 8 invites from the enrolments and 50 from the writer thread; a redeemed invite stays in the
  // list.
  EXPECT_EQ(invites->size(), 58u);
}

TEST(WorkspaceStoreTest, AFileWithTheRetiredProvidersTableOpensWithItsMembersAndWithoutTheTable) {
  TempDir data;
  Member m;
  {
    // This store lives only to the end of the block, so it is gone before the raw connection
    // changes the file. `m` is declared outside to carry the token hash over.
    auto store = WorkspaceStore::open(data.path());
    ASSERT_TRUE(store) << store.error().text;
    m = enroll(**store, "Ann", 1000);
  }
  // The provider settings as the first servers kept them in the store.
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open((data / "workspace.sqlite3").c_str(), &old), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(old,
                         "CREATE TABLE providers (kind TEXT PRIMARY KEY, provider TEXT NOT NULL, endpoint TEXT NOT "
                         "NULL, model TEXT NOT NULL, language TEXT NOT NULL, timeout_sec INTEGER NOT NULL, "
                         "api_key_given INTEGER NOT NULL, last_test_status TEXT NOT NULL, updated_at INTEGER NOT "
                         "NULL); INSERT INTO providers VALUES ('asr', 'openai', 'https://asr.example/v1', 'whisper-1', "
                         "'zh', 30, 1, 'ok', 1000)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(old);

  auto store = WorkspaceStore::open(data.path());
  ASSERT_TRUE(store) << store.error().text;
  auto found = (*store)->authenticate(m.token_hash, 2000);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((**found).user_name, "Ann");
  // Destroys the store first, so that the file is examined as the store left it.
  store->reset();
  sqlite3* reopened = nullptr;
  ASSERT_EQ(sqlite3_open((data / "workspace.sqlite3").c_str(), &reopened), SQLITE_OK);
  // Starts at -1 so that a query that fails, and never runs the callback, cannot pass for a count
  // of 0.
  int tables = -1;
  // The callback captures nothing, as a C function pointer requires, so the count leaves through
  // the `void*` argument. Returning 0 lets sqlite3_exec go on; another value would abort it.
  sqlite3_exec(
      reopened, "SELECT count(*) FROM sqlite_master WHERE name = 'providers'",
      [](void* out, int, char** values, char**) {
        *static_cast<int*>(out) = std::atoi(values[0]);
        return 0;
      },
      &tables, nullptr);
  sqlite3_close(reopened);
  EXPECT_EQ(tables, 0);
}

}  // namespace
}  // namespace murla::server
