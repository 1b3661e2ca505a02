// Text the user deleted is on no file of the store afterwards: neither in
// the database (secure deletion) nor in the write-ahead log, which would
// otherwise keep the pages as they were for as long as the program runs and,
// after a crash, until they are overwritten.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "meeting_test_support.h"
#include "storage/storage.h"
#include "support/temp_dir.h"

namespace murla::testing {
namespace {

constexpr std::string_view kMarker = "the-text-only-the-user-ever-saw-7b2f";

// Whether any file of the store holds the marker.
bool on_disk(const std::filesystem::path& db) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::ifstream in(db.string() + suffix, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(kMarker) != std::string::npos) return true;
  }
  return false;
}

TEST(DeletedTextTest, IsOnNoFileOfTheStore) {
  const std::string marker(kMarker);
  struct Case {
    const char* name;
    std::function<void(storage::Storage&)> write;
    std::function<void(storage::Storage&)> remove;
  };
  const Case cases[] = {
      {"a dictation of the history",
       [&](storage::Storage& store) {
         ASSERT_TRUE(store.history_add(Json{{"id", "h1"}, {"text", marker}, {"charCount", 36}}));
         ASSERT_TRUE(store.history_add(Json{{"id", "h2"}, {"text", "kept"}, {"charCount", 4}}));
       },
       [](storage::Storage& store) { ASSERT_TRUE(store.history_delete("h1")); }},
      {"a meeting's transcript",
       [&](storage::Storage& store) {
         ASSERT_TRUE(store.meeting_create_placeholder(session_record("m1"), segment_record("m1")));
         auto checkpoint = checkpoint_input("m1", 0, 1, 2000);
         checkpoint.stable_text = marker;
         ASSERT_TRUE(store.meeting_checkpoint(checkpoint));
       },
       [](storage::Storage& store) { ASSERT_EQ(store.meeting_delete("m1").value(), true); }},
      {"a placeholder meeting discarded",
       [&](storage::Storage& store) {
         auto session = session_record("m2");
         session.title = marker;
         ASSERT_TRUE(store.meeting_create_placeholder(session, segment_record("m2")));
       },
       [](storage::Storage& store) { ASSERT_EQ(store.meeting_discard_placeholder("m2").value(), true); }},
      {"a journal session's sealed events",
       [&](storage::Storage& store) {
         ASSERT_TRUE(store.journal_create_session("00000000-0000-4000-8000-000000000001", 1000));
         storage::input_journal::JournalEventAppend event;
         event.event_id = "e1";
         event.session_id = "00000000-0000-4000-8000-000000000001";
         event.event_type = "transcript_revision";
         event.revision = 1;
         event.created_at = 1000;
         ASSERT_TRUE(store.journal_append_event(event, [&](std::int64_t) -> Result<journal_crypto::EncryptedPayload> {
           return journal_crypto::EncryptedPayload{std::vector<std::uint8_t>(12, 7),
                                                   std::vector<std::uint8_t>(marker.begin(), marker.end())};
         }));
       },
       [](storage::Storage& store) {
         ASSERT_TRUE(store.journal_prepare_deletion("00000000-0000-4000-8000-000000000001", 2000));
         ASSERT_TRUE(store.journal_purge_ciphertext_after_key_delete("00000000-0000-4000-8000-000000000001", 2000));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto db = dir / "murla.db";
    auto opened = storage::Storage::open(db);
    ASSERT_TRUE(opened) << opened.error().text();
    auto& store = *opened.value();
    c.write(store);
    ASSERT_TRUE(on_disk(db)) << "the text was never written";
    c.remove(store);
    EXPECT_FALSE(on_disk(db));
  }
}

}  // namespace
}  // namespace murla::testing
