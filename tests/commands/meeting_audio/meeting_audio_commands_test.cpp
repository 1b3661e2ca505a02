// The seven meeting audio commands through the real command handler: a page
// records a segment, exports it (and cancels once), deletes it, and deletes
// a meeting with its audio.

#include <gtest/gtest.h>

#include "meeting_audio/meeting_audio_test_support.h"
#include "support/command_test_support.h"

namespace murla {
namespace {

using testing::b64;
using testing::failed;
using testing::file_bytes;
using testing::kMeeting;
using testing::ok;
using testing::pcm;

// The steps form one sequence on the same segment, each starting from the state the last one left,
// so they cannot be reordered.
TEST(MeetingAudioCommands, ARecordedSegmentFromBeginToDeletion) {
  testing::CommandHarness harness;
  storage::meeting::MeetingSessionRecord session;
  session.id = kMeeting;
  session.title = "周会";
  session.status = storage::meeting::MeetingStatus::Recording;
  storage::meeting::MeetingSegmentRecord segment;
  segment.id = std::string(kMeeting) + "-segment-0";
  segment.meeting_id = kMeeting;
  // The meeting is put straight into the store because recording needs it to exist; the last step
  // shows begin failing once it is gone.
  ASSERT_TRUE(harness.store->meeting_create_placeholder(session, segment));
  const Json key{{"meetingId", kMeeting}, {"segmentIndex", 0}};
  // Adds one argument to a copy of the key, so the key itself stays usable for the commands that
  // take nothing more.
  const auto with = [&key](const char* name, Json value) {
    Json args = key;
    args[name] = std::move(value);
    return args;
  };
  // A recording is written under the partial name, and finish answers the name without that
  // suffix.
  const auto root = harness.tmp / "meetings" / "audio";
  const std::string partial = (root / (std::string(kMeeting) + "-0.wav.partial")).string();
  const std::string final = (root / (std::string(kMeeting) + "-0.wav")).string();

  EXPECT_EQ(harness.invoke_with("meeting_audio_begin", with("sampleRate", 16000)), ok(partial));
  EXPECT_EQ(harness.invoke_with("meeting_audio_append", with("pcmBase64", b64(pcm(320, 1)))), ok(nullptr));
  // Text that is not base64 is refused, but the recording stays open. The size after finish shows
  // that nothing was added: a 44-byte WAV header plus the 320 bytes of the first append.
  EXPECT_EQ(harness.invoke_with("meeting_audio_append", with("pcmBase64", "!")), failed("会议录音数据格式无效"));
  EXPECT_EQ(harness.invoke_with("meeting_audio_finish", key), ok(final));
  EXPECT_EQ(file_bytes(final).size(), 44u + 320u);

  // An empty answer stands for a cancelled save dialog, which the export reports as null and not
  // as an error. Each answer must be queued before the export that uses it.
  harness.app->scripted_dialogs().save_answers.push_back(std::nullopt);
  EXPECT_EQ(harness.invoke_with("meeting_audio_export_segment", key), ok(nullptr));
  const std::string copy = (harness.tmp / "copy.wav").string();
  harness.app->scripted_dialogs().save_answers.push_back(copy);
  EXPECT_EQ(harness.invoke_with("meeting_audio_export_segment", key), ok(copy));
  // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not the contents
  // of both files.
  EXPECT_TRUE(file_bytes(copy) == file_bytes(final)) << "the bytes differ";

  // The staged deletion of the file, then of the whole meeting.
  EXPECT_EQ(harness.invoke_with("meeting_audio_delete_segment", key), ok(true));
  EXPECT_EQ(harness.invoke_with("meeting_audio_delete_segment", key), ok(false));
  // The deleted segment's index can be recorded again. The abort ends that recording before the
  // whole meeting is deleted.
  EXPECT_EQ(harness.invoke_with("meeting_audio_begin", with("sampleRate", 16000)), ok(partial));
  EXPECT_EQ(harness.invoke_with("meeting_audio_abort", key), ok(nullptr));
  EXPECT_EQ(harness.invoke_with("meeting_delete_with_audio", Json{{"meetingId", kMeeting}}), ok(true));
  EXPECT_EQ(harness.invoke_with("meeting_delete_with_audio", Json{{"meetingId", kMeeting}}), ok(false));
  EXPECT_EQ(harness.invoke_with("meeting_audio_begin", with("sampleRate", 16000)), failed("会议不存在"));
}

}  // namespace
}  // namespace murla
