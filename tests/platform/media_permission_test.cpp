// Which pages may capture audio, and what their permission queries answer.

#include "platform/media_permission.h"

#include <gtest/gtest.h>

namespace murla::platform {
namespace {

TEST(MediaPermissionTest, OnlyAudioForTheAppsOwnPagesInTheRecordingWindows) {
  struct Case {
    const char* label;
    const char* url;
    bool audio;
    bool video;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "murla://localhost/index.html#/settings", true, false, true},
      {"overlay", "murla://localhost/overlay.html", true, false, true},
      {"meeting", "murla://localhost/meeting.html", true, false, false},
      {"main", "murla://localhost.example/index.html", true, false, false},
      {"main", "https://example.com/", true, false, false},
      {"main", "", true, false, false},
      {"main", "murla://localhost/index.html", true, true, false},
      {"main", "murla://localhost/index.html", false, true, false},
      {"main", "murla://localhost/index.html", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allow_user_media(c.label, c.url, c.audio, c.video), c.allowed) << c.label << " " << c.url;
  }
}

TEST(MediaPermissionTest, QueriesReportWhatARequestWouldGet) {
  EXPECT_EQ(answer_permission_query("main", "murla://localhost/index.html", "microphone"), PermissionAnswer::Granted);
  EXPECT_EQ(answer_permission_query("meeting", "murla://localhost/meeting.html", "microphone"),
            PermissionAnswer::Denied);
  EXPECT_EQ(answer_permission_query("main", "https://example.com/", "microphone"), PermissionAnswer::Denied);
  EXPECT_EQ(answer_permission_query("main", "murla://localhost/index.html", "camera"), PermissionAnswer::Denied);
  EXPECT_EQ(answer_permission_query("main", "murla://localhost/index.html", "notifications"), std::nullopt);
}

}  // namespace
}  // namespace murla::platform
