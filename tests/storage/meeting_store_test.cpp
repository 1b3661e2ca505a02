// The meeting store's reads, placeholders, deletion, audio paths, audio
// capture switch and start-up recovery, on real database files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "storage/meeting/records.h"
#include "storage/meeting_test_support.h"
#include "storage/store_test_support.h"

namespace murla::testing {
namespace {

using storage::meeting::MeetingAudioPath;
using storage::meeting::MeetingDetail;
using storage::meeting::MeetingListQuery;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class MeetingStoreTest : public StoreFixture {
 protected:
  // A placeholder with segments 0 .. segments-1 (the later ones written by
  // checkpoints of the same meeting).
  MeetingDetail create(const std::string& id, MeetingStatus status = MeetingStatus::Promoting,
                       std::int64_t started_at = 1000) {
    auto created = store_->meeting_create_placeholder(session_record(id, status, started_at), segment_record(id));
    EXPECT_TRUE(created) << created.error().text();
    return created ? created.value() : MeetingDetail{};
  }

  std::string count(std::string_view table) { return raw().one("SELECT count(*) FROM " + std::string(table)); }

  std::vector<std::string> listed_ids(const std::optional<MeetingListQuery>& query) {
    auto listed = store_->meeting_list(query);
    EXPECT_TRUE(listed) << listed.error().text();
    std::vector<std::string> ids;
    if (listed) {
      for (const auto& session : listed.value()) ids.push_back(session.id);
    }
    return ids;
  }
};

TEST_F(MeetingStoreTest, APlaceholderReadsBackAsStoredAndDeletesWithItsSegments) {
  MeetingSessionRecord session = session_record("m1");
  session.input_session_id = "2c5ea4c0-4067-11e9-8bad-9b1deb4d3b7d";
  session.audio_capture_enabled = true;
  MeetingSegmentRecord segment = segment_record("m1");
  segment.ended_at = 1500;
  auto created = store_->meeting_create_placeholder(session, segment);
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(created.value(), (MeetingDetail{session, {segment}}));

  auto read = store_->meeting_get("m1");
  ASSERT_TRUE(read);
  ASSERT_TRUE(read.value());
  EXPECT_EQ(*read.value(), created.value());
  EXPECT_EQ(raw().one("SELECT audio_capture_enabled, ended_at FROM meeting_sessions"), "1|NULL");
  EXPECT_EQ(raw().one("SELECT ended_at FROM meeting_segments"), "1500");

  auto unknown = store_->meeting_get("nobody");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown.value());

  auto deleted = store_->meeting_delete("m1");
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted.value());
  EXPECT_EQ(count("meeting_sessions"), "0");
  EXPECT_EQ(count("meeting_segments"), "0");
  auto again = store_->meeting_delete("m1");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again.value());
}

}  // namespace
}  // namespace murla::testing
