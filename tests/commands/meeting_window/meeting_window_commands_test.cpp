// The four meeting-window commands through the real command handler, with
// the owner's meeting read from a real store.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/command_test_support.h"
#include "support/data_home.h"

namespace murla {
namespace {

using testing::failed;
using testing::ok;

// Calls the window commands by name and checks both the JSON answer and the window the app then
// holds. The meeting prepared first becomes the owner, and a different id is refused until the
// owner's window is destroyed. Whether an empty window may be destroyed depends on the stored
// status and draft, so those cases write a meeting record before they call. Each of those cases
// also swaps in its own harness through harness_of_case, which the fixture's helpers follow by way
// of current().
constexpr const char* kA = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr const char* kB = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// Built before any test body runs and kept until the program ends; read_log finds the log through
// it.
const testing::ScopedDataHome kDataHome;

std::string read_log() {
  std::ifstream in(kDataHome.data_dir() / "logs" / "murla.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class MeetingWindowCommands : public ::testing::Test {
 protected:
  testing::CommandHarness& current() { return harness_of_case ? *harness_of_case : harness; }
  // A null meeting sends an empty object, not a null meetingId.
  Json call(const std::string& command, const char* meeting) {
    return current().invoke_with(command, meeting ? Json{{"meetingId", meeting}} : Json::object());
  }
  // A failed insert ends only this helper: the test is marked failed, but the caller carries on.
  void add_meeting(const char* id, storage::meeting::MeetingStatus status, std::string draft = "") {
    storage::meeting::MeetingSessionRecord session;
    session.id = id;
    session.title = "周会";
    session.status = status;
    storage::meeting::MeetingSegmentRecord segment;
    segment.id = std::string(id) + "-segment-0";
    segment.meeting_id = id;
    segment.draft_text = std::move(draft);
    ASSERT_TRUE(current().store->meeting_create_placeholder(session, segment));
  }
  bool has_window() { return current().app->headless_window("meeting") != nullptr; }

  testing::CommandHarness harness;
  // Not owned. It points at a harness local to a loop turn, so it must be reset before that turn
  // ends.
  testing::CommandHarness* harness_of_case = nullptr;
};

TEST_F(MeetingWindowCommands, PrepareShowAndHideFollowTheOwnerAndLogThePreparation) {
  // Hiding before any window exists still succeeds.
  EXPECT_EQ(call("hide_meeting_window", nullptr), ok(nullptr));
  EXPECT_EQ(call("prepare_meeting_window", kA), ok(nullptr));
  EXPECT_EQ(call("show_meeting_window", kA), ok(nullptr));
  EXPECT_TRUE(harness.app->headless_window("meeting")->visible());
  EXPECT_EQ(call("prepare_meeting_window", kB), failed("another_meeting_window_is_active"));
  EXPECT_EQ(call("show_meeting_window", kB), failed("another_meeting_window_is_active"));
  EXPECT_EQ(call("hide_meeting_window", nullptr), ok(nullptr));
  EXPECT_FALSE(harness.app->headless_window("meeting")->visible());
  const std::string log = read_log();
  EXPECT_NE(log.find("[meeting-diag] window prepared"), std::string::npos);
  EXPECT_NE(log.find("[meeting-diag] window prepare failed class=active_conflict"), std::string::npos);
}

TEST_F(MeetingWindowCommands, DestroyWhenEmptyNeedsAnEmptyPromotingOwner) {
  using storage::meeting::MeetingStatus;
  struct Case {
    const char* name;
    MeetingStatus status;
    const char* draft;
    bool destroyed;
  } cases[] = {
      {"recording", MeetingStatus::Recording, "", false},
      {"promoting with a one-character draft", MeetingStatus::Promoting, "嗯", false},
      {"promoting and empty", MeetingStatus::Promoting, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store lets kA be inserted again, and no owner is carried over from the previous case.
    testing::CommandHarness fresh;
    harness_of_case = &fresh;
    add_meeting(kA, c.status, c.draft);
    ASSERT_EQ(call("prepare_meeting_window", kA), ok(nullptr));
    // A refusal to destroy is not an error: the call succeeds and its value says whether the
    // window went.
    EXPECT_EQ(call("destroy_empty_meeting_window", kA), ok(c.destroyed));
    EXPECT_EQ(has_window(), !c.destroyed);
    EXPECT_EQ(call("prepare_meeting_window", kB),
              c.destroyed ? ok(nullptr) : failed("another_meeting_window_is_active"));
    harness_of_case = nullptr;
  }
  EXPECT_EQ(call("destroy_empty_meeting_window", kB), ok(false));  // no such meeting
}

}  // namespace
}  // namespace murla
