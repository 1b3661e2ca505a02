// A crash between the file steps of meeting audio: a child process runs an
// operation on its own store connection and manager and ends itself at one
// step; the next run (a new connection and manager, with the start-up
// recovery of the audio files) then finds either the state before the
// operation or the state after it, never a torn file or a path recorded for
// a file that is not there; the audio a segment had acknowledged is kept in
// its recorded file.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "meeting_audio/meeting_audio_test_support.h"
#include "platform/headless/headless_app.h"

namespace murla::meeting_audio {
namespace {

using testing::b64;
using testing::file_bytes;
using testing::kMeeting;
using testing::pcm;
using testing::present;
using testing::u32_at;

class MeetingAudioCrash : public ::testing::Test, public testing::MeetingAudioFolder {
 protected:
  void SetUp() override { add_meeting(kMeeting, 2); }

  SegmentPaths segment(std::int64_t index) const { return manager->paths(SegmentKey{kMeeting, index}); }

  // Runs `operation` in a child with its own connection and manager, which
  // ends when it reaches `step` for the `nth` time; then starts the next run
  // here.
  void crash_at(Step step, const std::function<void(MeetingAudioFolder&)>& operation, int nth = 1) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      reopen(/*inherited=*/true);
      manager->set_step_hook([step, nth, seen = 0](Step reached) mutable {
        if (reached == step && ++seen == nth) ::_exit(0);
      });
      operation(*this);
      ::_exit(3);  // the step was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child did not reach the step";
    reopen();
    auto recovered = manager->recover_at_start(*records);
    ASSERT_TRUE(recovered) << recovered.error().text;
  }

  // The samples the file's header declares, checked to be all there.
  std::string declared_samples(const std::filesystem::path& path) {
    const std::string bytes = file_bytes(path);
    EXPECT_GE(bytes.size(), kWavHeaderBytes);
    if (bytes.size() < kWavHeaderBytes) return {};
    const std::uint32_t declared = u32_at(bytes, 40);
    EXPECT_EQ(u32_at(bytes, 4), declared + 36);
    EXPECT_GE(bytes.size(), kWavHeaderBytes + declared);
    return bytes.substr(kWavHeaderBytes, declared);
  }
};

const std::string kFirst = pcm(32000, 1);
const std::string kSecond = pcm(32000, 2);

void begin_and_append_first(testing::MeetingAudioFolder& folder) {
  ASSERT_TRUE(folder.manager->begin(*folder.records, kMeeting, 0, 16000));
  ASSERT_TRUE(folder.manager->append_base64(kMeeting, 0, b64(kFirst)));
}

TEST_F(MeetingAudioCrash, DuringAnAppendTheEarlierBatchesAreKeptAsTheSegmentsFile) {
  crash_at(
      Step::AppendWritten,
      [](MeetingAudioFolder& folder) {
        begin_and_append_first(folder);
        (void)folder.manager->append_base64(kMeeting, 0, b64(kSecond));
      },
      /*nth=*/2);
  // The batch the kill cut off was never answered as written: it is dropped.
  EXPECT_FALSE(present(segment(0).partial));
  EXPECT_TRUE(file_bytes(segment(0).final).substr(kWavHeaderBytes) == kFirst) << "the bytes differ";
  EXPECT_TRUE(declared_samples(segment(0).final) == kFirst) << "the bytes differ";
  EXPECT_EQ(recorded(kMeeting, 0), segment(0).final.string());
  // The segment is finished: the meeting goes on in a new one.
  EXPECT_FALSE(manager->begin(*records, kMeeting, 0, 16000));
  EXPECT_TRUE(file_bytes(record_segment(kMeeting, 1, {kSecond})).substr(kWavHeaderBytes) == kSecond)
      << "the bytes differ";
}

TEST_F(MeetingAudioCrash, DuringAFinishTheFileIsCompleteAndRecorded) {
  crash_at(Step::FinishHeader, [](MeetingAudioFolder& folder) {
    begin_and_append_first(folder);
    (void)folder.manager->finish(*folder.records, kMeeting, 0);
  });
  EXPECT_FALSE(present(segment(0).partial));
  EXPECT_TRUE(declared_samples(segment(0).final) == kFirst) << "the bytes differ";
  EXPECT_EQ(recorded(kMeeting, 0), segment(0).final.string());

  crash_at(Step::FinishRenamed, [](MeetingAudioFolder& folder) {
    ASSERT_TRUE(folder.manager->begin(*folder.records, kMeeting, 1, 16000));
    ASSERT_TRUE(folder.manager->append_base64(kMeeting, 1, b64(kSecond)));
    (void)folder.manager->finish(*folder.records, kMeeting, 1);
  });
  EXPECT_FALSE(present(segment(1).partial));
  EXPECT_TRUE(declared_samples(segment(1).final) == kSecond) << "the bytes differ";
  EXPECT_EQ(recorded(kMeeting, 1), segment(1).final.string());
  // A repeated finish answers the same file.
  EXPECT_EQ(manager->finish(*records, kMeeting, 1).value(), segment(1).final.string());
}

TEST_F(MeetingAudioCrash, ASegmentDeletionIsUndoneBeforeTheStoreClearedThePathAndCompletedAfter) {
  const std::string path = record_segment(kMeeting, 0, {kFirst});
  const std::string bytes = file_bytes(path);
  const auto delete_segment = [](MeetingAudioFolder& folder) {
    (void)folder.manager->delete_segment(*folder.records, kMeeting, 0);
  };

  crash_at(Step::SegmentStaged, delete_segment);
  EXPECT_TRUE(file_bytes(path) == bytes) << "the bytes differ";
  EXPECT_FALSE(present(segment(0).deleting));
  EXPECT_EQ(recorded(kMeeting, 0), path);

  crash_at(Step::SegmentCleared, delete_segment);
  EXPECT_FALSE(present(segment(0).final));
  EXPECT_FALSE(present(segment(0).deleting));
  EXPECT_EQ(recorded(kMeeting, 0), std::nullopt);
}

TEST_F(MeetingAudioCrash, AMeetingDeletionIsUndoneBeforeTheRowsWentAndCompletedAfter) {
  const std::string first = record_segment(kMeeting, 0, {kFirst});
  const std::string second = record_segment(kMeeting, 1, {kSecond});
  const auto delete_meeting = [](MeetingAudioFolder& folder) {
    (void)folder.manager->delete_meeting(*folder.records, kMeeting);
  };

  crash_at(Step::MeetingStaged, delete_meeting);
  EXPECT_TRUE(declared_samples(first) == kFirst) << "the bytes differ";
  EXPECT_TRUE(declared_samples(second) == kSecond) << "the bytes differ";
  EXPECT_EQ(recorded(kMeeting, 1), second);

  crash_at(Step::MeetingDeleted, delete_meeting);
  EXPECT_EQ(store->meeting_get(kMeeting).value(), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_empty(root()));
}

TEST_F(MeetingAudioCrash, DuringAnExportTheTargetKeepsWhatStoodThere) {
  record_segment(kMeeting, 0, {kFirst});
  testing::TempDir out;
  std::ofstream(out / "copy.wav") << "earlier";
  crash_at(Step::ExportWritten, [&out](MeetingAudioFolder& folder) {
    platform::headless::ScriptedDialogs dialogs;
    dialogs.save_answers.push_back((out / "copy.wav").string());
    (void)folder.manager->export_segment_to(dialogs, *folder.records, kMeeting, 0);
  });
  EXPECT_EQ(file_bytes(out / "copy.wav"), "earlier");
}

}  // namespace
}  // namespace murla::meeting_audio
