// Meeting audio files on real files and a real store: the WAV file through
// begin, append and finish, the refusals, staged deletion of a segment and
// of a meeting, and the export copy.

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "meeting_audio/meeting_audio_test_support.h"
#include "platform/headless/headless_app.h"
#include "support/file_size_limit.h"

namespace murla::meeting_audio {
namespace {

using testing::b64;
using testing::file_bytes;
using testing::kMeeting;
using testing::kOtherMeeting;
using testing::mode_bits;
using testing::pcm;
using testing::present;
using testing::u32_at;

// The error when the row to update is missing, whether the whole meeting is gone or only the
// segment was never there.
constexpr const char* kNoRows = "Query returned no rows";

class MeetingAudio : public ::testing::Test, public testing::MeetingAudioFolder {
 protected:
  // Two segments, so indexes 0 and 1 can be recorded and 2 is the first that the store does not
  // know.
  void SetUp() override { add_meeting(kMeeting, 2); }

  // The three names a segment's file goes through: `partial` while it is written, `final` once
  // finished, and `deleting` while its removal is staged.
  SegmentPaths segment(std::int64_t index) const { return manager->paths(SegmentKey{kMeeting, index}); }
  // Success gives an empty string, so comparing with an expected message also fails when the call
  // was not refused.
  std::string error_of(const Status& status) const { return status ? "" : status.error().text; }
  template <class T>
  std::string error_of(const Result<T>& result) const {
    return result ? "" : result.error().text;
  }
};

// Checks the complete file, header and samples. The size is asserted first because the reads below
// need the full header; a failure there leaves only this helper, and the calling test goes on.
void expect_wav(const std::string& bytes, std::uint32_t rate, const std::string& samples) {
  ASSERT_EQ(bytes.size(), kWavHeaderBytes + samples.size());
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 header bytes plus the
  // samples, so 32,000 bytes of audio give 32,036.
  EXPECT_EQ(u32_at(bytes, 4), samples.size() + 36);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(bytes, 16), 16u);
  // Two 16-bit little-endian fields read as one number: the format in the low half, the channel
  // count in the high half.
  EXPECT_EQ(u32_at(bytes, 20), 0x0001'0001u);  // PCM, mono
  EXPECT_EQ(u32_at(bytes, 24), rate);
  // The byte rate is the sample rate times the 2 bytes of a mono sample: 16,000 gives 32,000.
  EXPECT_EQ(u32_at(bytes, 28), rate * 2);
  EXPECT_EQ(u32_at(bytes, 32), 0x0010'0002u);  // block align 2, 16 bits
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(u32_at(bytes, 40), samples.size());
  // EXPECT_TRUE on the comparison, so a failure does not print the samples themselves.
  EXPECT_TRUE(bytes.substr(kWavHeaderBytes) == samples) << "the bytes differ";
}

// Two different refusals: text that is no UUID in any spelling gets the ID message, while a UUID
// in upper case, without hyphens or in braces gets the same message as a negative index. The id
// becomes part of a file name, so one meeting must have one spelling.
TEST(MeetingAudioIdentity, OnlyTheCanonicalFormOfAUuidAndAnIndexFromZero) {
  struct Case {
    std::string id;
    std::int64_t index;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {kMeeting, 0, nullptr},
      {kMeeting, 7, nullptr},
      {kMeeting, -1, "会议录音标识无效"},
      {"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B", 0, "会议录音标识无效"},
      {"6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b", 0, "会议录音标识无效"},
      {"{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}", 0, "会议录音标识无效"},
      {"../../etc/passwd", 0, "会议录音 ID 无效"},
      {"", 0, "会议录音 ID 无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + std::to_string(c.index));
    auto key = identity(c.id, c.index);
    if (c.error == nullptr) {
      // ASSERT, because the next line dereferences the key.
      ASSERT_TRUE(key);
      EXPECT_EQ(key->meeting_id, c.id);
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().text, c.error);
    }
  }
}

TEST_F(MeetingAudio, HeaderAndSizeDescribeTheFileAfterEveryAppendAndFinishNamesAndRecordsIt) {
  auto begun = manager->begin(*records, kMeeting, 0, 16000);
  ASSERT_TRUE(begun) << begun.error().text;
  EXPECT_EQ(begun.value(), segment(0).partial.string());
  EXPECT_EQ(mode_bits(root()), 0700u);
  EXPECT_EQ(mode_bits(segment(0).partial), 0600u);
  // The header is complete before any audio arrives, with a data size of 0, so the partial file is
  // a valid WAV file from the start.
  expect_wav(file_bytes(segment(0).partial), 16000, "");

  std::string samples;
  // An ordinary batch, the smallest one of a single sample, and the largest one allowed. The file
  // must hold 32,000, then 32,002, then 97,538 bytes of samples, with both header sizes following
  // each time.
  for (const std::size_t size : {32000u, 2u, 65536u}) {
    const std::string batch = pcm(size, static_cast<unsigned>(samples.size()));
    ASSERT_TRUE(manager->append_base64(kMeeting, 0, b64(batch)));
    samples += batch;
    SCOPED_TRACE(samples.size());
    expect_wav(file_bytes(segment(0).partial), 16000, samples);
  }

  auto finished = manager->finish(*records, kMeeting, 0);
  ASSERT_TRUE(finished) << finished.error().text;
  EXPECT_EQ(finished.value(), segment(0).final.string());
  EXPECT_FALSE(present(segment(0).partial));
  EXPECT_EQ(mode_bits(segment(0).final), 0600u);
  expect_wav(file_bytes(segment(0).final), 16000, samples);
  EXPECT_EQ(recorded(kMeeting, 0), segment(0).final.string());
  // Finish has to release the writer, or the segment would still count as open.
  EXPECT_EQ(manager->open_writer_count(), 0u);

  // A repeated finish answers and records the same path.
  ASSERT_TRUE(store->meeting_set_segment_audio_path(kMeeting, 0, std::nullopt));
  // The stored path was cleared just above, so this shows that the repeated finish records it
  // again and does not merely answer with it.
  EXPECT_EQ(manager->finish(*records, kMeeting, 0).value(), segment(0).final.string());
  EXPECT_EQ(recorded(kMeeting, 0), segment(0).final.string());
}

TEST_F(MeetingAudio, FinishWithoutAudioWritesTheBareHeader) {
  // 8000 is the lowest rate accepted; BeginRefusals tries 7999.
  ASSERT_TRUE(manager->begin(*records, kMeeting, 1, 8000));
  ASSERT_TRUE(manager->finish(*records, kMeeting, 1));
  expect_wav(file_bytes(segment(1).final), 8000, "");
}

TEST_F(MeetingAudio, BeginRefusals) {
  // 96000 is the highest rate accepted, one below the 96001 refused further down.
  ASSERT_TRUE(manager->begin(*records, kMeeting, 0, 96000));
  EXPECT_EQ(error_of(manager->begin(*records, kMeeting, 0, 16000)), "会议录音分段已经打开");
  ASSERT_TRUE(manager->finish(*records, kMeeting, 0));
  // The same call as two lines up, but the segment is now finished and no longer open, so the
  // reason changes.
  EXPECT_EQ(error_of(manager->begin(*records, kMeeting, 0, 16000)), "会议录音分段已存在");

  // Segment 1 has no file and no writer yet, so the rate is the only thing wrong with these two
  // calls.
  EXPECT_EQ(error_of(manager->begin(*records, kMeeting, 1, 7999)), "会议录音采样率无效");
  EXPECT_EQ(error_of(manager->begin(*records, kMeeting, 1, 96001)), "会议录音采样率无效");
  EXPECT_EQ(error_of(manager->begin(*records, kMeeting, 2, 16000)), "会议分段不存在");
  EXPECT_EQ(error_of(manager->begin(*records, kOtherMeeting, 0, 16000)), "会议不存在");

  // A link planted at the partial name, and a partial file an earlier run left.
  std::filesystem::create_symlink(tmp / "elsewhere", segment(1).partial);
  EXPECT_EQ(error_of(manager->begin(*records, kMeeting, 1, 16000)), "会议录音文件不能是符号链接");
  // The link points to a name that does not exist. Had begin followed it when creating the file,
  // that file would be here now.
  EXPECT_FALSE(present(tmp / "elsewhere"));
  std::filesystem::remove(segment(1).partial);
  std::ofstream(segment(1).partial) << "left";
  // Error 17 is EEXIST: begin creates the partial file only where there is none, so audio left by
  // an earlier run is not overwritten.
  EXPECT_EQ(error_of(manager->begin(*records, kMeeting, 1, 16000)), "File exists (os error 17)");
  EXPECT_EQ(file_bytes(segment(1).partial), "left");
  // None of the refused calls may leave a writer behind.
  EXPECT_EQ(manager->open_writer_count(), 0u);
}

TEST_F(MeetingAudio, ALinkInPlaceOfAnyFolderOfTheAudioRootIsRefused) {
  testing::TempDir elsewhere;
  std::filesystem::create_directories(data());
  // The link stands at a parent of the audio folder, so checking only the last part of the path
  // would not find it.
  std::filesystem::create_directory_symlink(elsewhere.path(), data() / "meetings");
  EXPECT_EQ(error_of(manager->begin(*records, kMeeting, 0, 16000)), "会议录音目录不能是符号链接");
  // The refusal has to come before any folder or file is made through the link.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST_F(MeetingAudio, AppendRefusals) {
  EXPECT_EQ(error_of(manager->append_base64(kMeeting, 0, b64(pcm(2, 0)))), "会议录音分段未打开");
  ASSERT_TRUE(manager->begin(*records, kMeeting, 0, 16000));
  // 65,536 bytes encode to 87,384 characters, and so do 65,538, so the first case passes the limit
  // on the text and is refused by its decoded size. The last one, at 87,386 characters, is over
  // the text limit; its length is no multiple of 4 either, yet it gets the size message, so length
  // is checked before format. In "AB==" the low bits of the B belong to no byte, and a strict
  // decoder refuses them.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {b64(pcm(65538, 0)), "会议录音批次大小无效"},
      {b64(pcm(3, 0)), "会议录音批次大小无效"},
      {"", "会议录音批次大小无效"},
      {"AAE", "会议录音数据格式无效"},
      {"AA==\n", "会议录音数据格式无效"},
      {"AB==", "会议录音数据格式无效"},  // stray bits
      {std::string(87'386, 'A'), "会议录音批次超过 64 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 16));
    EXPECT_EQ(error_of(manager->append_base64(kMeeting, 0, c.text)), c.error);
  }
  // The refused batches left neither samples nor a changed header.
  expect_wav(file_bytes(segment(0).partial), 16000, "");
}

TEST_F(MeetingAudio, AnAppendThatFailsPartWayIsCutBackToTheLastGoodLength) {
  ASSERT_TRUE(manager->begin(*records, kMeeting, 0, 16000));
  std::string samples;
  // 16 batches of 64 KiB reach the 1 MiB limit less the header.
  for (int i = 0; i < 15; ++i) {
    // 15 batches make 983,040 bytes, or 983,084 with the header. That leaves 65,492 bytes below 1
    // MiB, 44 short of another batch, so the next write can store only a part.
    const std::string batch = pcm(65536, i);
    ASSERT_TRUE(manager->append_base64(kMeeting, 0, b64(batch)));
    samples += batch;
  }
  {
    // Confined to this block, so the later append and finish run without the limit. Error 27 is
    // EFBIG.
    testing::FileSizeLimit limit;
    EXPECT_EQ(error_of(manager->append_base64(kMeeting, 0, b64(pcm(65536, 99)))), "File too large (os error 27)");
  }
  // Neither the part that was written nor a header that counts it may remain.
  expect_wav(file_bytes(segment(0).partial), 16000, samples);
  // The writer stays open and counts only what is on disk.
  const std::string last = pcm(4, 7);
  // If the writer had counted the failed batch, the header would now declare more than the file
  // holds. The right total is 983,044 bytes of samples.
  ASSERT_TRUE(manager->append_base64(kMeeting, 0, b64(last)));
  samples += last;
  ASSERT_TRUE(manager->finish(*records, kMeeting, 0));
  expect_wav(file_bytes(segment(0).final), 16000, samples);
}

TEST_F(MeetingAudio, AFinishTheStoreRefusesKeepsTheAudioWhileTheMeetingExists) {
  const std::string samples = pcm(32000, 1);
  ASSERT_TRUE(manager->begin(*records, kMeeting, 0, 16000));
  ASSERT_TRUE(manager->append_base64(kMeeting, 0, b64(samples)));
  // Refuses only updates of the path column, so finish gets through its work on the file and fails
  // when it records the result.
  sql("CREATE TRIGGER refuse BEFORE UPDATE OF audio_file_path ON meeting_segments "
      "BEGIN SELECT RAISE(ABORT, 'the disk said no'); END;");
  EXPECT_EQ(error_of(manager->finish(*records, kMeeting, 0)), "the disk said no");
  // The audio is already under its final name. Removing it because of a failed update would lose a
  // recording whose meeting still exists.
  expect_wav(file_bytes(segment(0).final), 16000, samples);
  EXPECT_EQ(recorded(kMeeting, 0), std::nullopt);
  // Once the store takes it again, a repeated finish records the kept file.
  sql("DROP TRIGGER refuse;");
  // No writer is open any more; this finish works from the file that stands under the final name.
  EXPECT_EQ(manager->finish(*records, kMeeting, 0).value(), segment(0).final.string());
  EXPECT_EQ(recorded(kMeeting, 0), segment(0).final.string());
}

TEST_F(MeetingAudio, AFinishAfterTheMeetingWasDeletedRemovesItsFile) {
  ASSERT_TRUE(manager->begin(*records, kMeeting, 0, 16000));
  ASSERT_TRUE(manager->append_base64(kMeeting, 0, b64(pcm(64, 1))));
  // Deleted through the store and not through the manager, so the open writer and its partial file
  // are still there when finish runs.
  ASSERT_TRUE(store->meeting_delete(kMeeting).value());  // no file was recorded yet
  // The update finds no row. Unlike a store that refuses the update, this means that no meeting
  // owns the audio, so finish removes the file.
  EXPECT_EQ(error_of(manager->finish(*records, kMeeting, 0)), kNoRows);
  EXPECT_FALSE(present(segment(0).final));
  EXPECT_FALSE(present(segment(0).partial));
}

TEST_F(MeetingAudio, AbortRemovesThePartialFileAndIsHarmlessWithout) {
  EXPECT_TRUE(manager->abort(kMeeting, 0));
  EXPECT_FALSE(present(root()));  // nothing touched, not even the folder
  ASSERT_TRUE(manager->begin(*records, kMeeting, 0, 16000));
  ASSERT_TRUE(manager->append_base64(kMeeting, 0, b64(pcm(64, 1))));
  EXPECT_TRUE(manager->abort(kMeeting, 0));
  EXPECT_FALSE(present(segment(0).partial));
  EXPECT_EQ(manager->open_writer_count(), 0u);
  // After an abort the segment is closed, and appending needs a new begin.
  EXPECT_EQ(error_of(manager->append_base64(kMeeting, 0, b64(pcm(2, 1)))), "会议录音分段未打开");
  // A partial file left by an earlier run goes too, and the key can begin again.
  std::ofstream(segment(1).partial) << "left";
  // No writer is open for this segment. Abort removes the leftover by its name, which clears the
  // way for a begin that would otherwise fail with EEXIST.
  EXPECT_TRUE(manager->abort(kMeeting, 1));
  EXPECT_FALSE(present(segment(1).partial));
  EXPECT_TRUE(manager->begin(*records, kMeeting, 1, 16000));
}

TEST_F(MeetingAudio, DeletingASegmentStagesTheFileAndClearsItsPath) {
  record_segment(kMeeting, 0, {pcm(100, 1)});
  // True means that a recording was removed. Repeated below, the call answers false because the
  // segment exists but has no audio, while an index without a row is an error.
  EXPECT_TRUE(manager->delete_segment(*records, kMeeting, 0).value());
  EXPECT_FALSE(present(segment(0).final));
  EXPECT_FALSE(present(segment(0).deleting));
  EXPECT_EQ(recorded(kMeeting, 0), std::nullopt);
  EXPECT_FALSE(manager->delete_segment(*records, kMeeting, 0).value());
  EXPECT_EQ(error_of(manager->delete_segment(*records, kMeeting, 5)), kNoRows);
}

TEST_F(MeetingAudio, ASegmentDeletionTheStoreRefusesPutsTheFileBack) {
  const std::string path = record_segment(kMeeting, 0, {pcm(100, 1)});
  const std::string before = file_bytes(path);
  sql("CREATE TRIGGER refuse BEFORE UPDATE OF audio_file_path ON meeting_segments "
      "BEGIN SELECT RAISE(ABORT, 'the disk said no'); END;");
  // The file has already been renamed when the store refuses, so the deletion must rename it back:
  // the path still recorded has to lead to a file.
  EXPECT_EQ(error_of(manager->delete_segment(*records, kMeeting, 0)), "the disk said no");
  EXPECT_TRUE(file_bytes(path) == before) << "the bytes differ";
  EXPECT_FALSE(present(segment(0).deleting));
  EXPECT_EQ(recorded(kMeeting, 0), path);
}

TEST_F(MeetingAudio, ARecordedPathThatIsNotTheSegmentsOwnFileIsRefused) {
  record_segment(kMeeting, 0, {pcm(100, 1)});
  const auto other = root() / "other.wav";
  // A valid WAV file in the same folder, so only its name can be the reason for the refusal.
  std::filesystem::copy_file(segment(0).final, other);
  ASSERT_TRUE(store->meeting_set_segment_audio_path(kMeeting, 0, other));
  EXPECT_EQ(error_of(manager->delete_segment(*records, kMeeting, 0)), "会议录音路径不属于当前分段");
  EXPECT_TRUE(present(other));

  // The segment's own name, but a link to a file outside the folder.
  ASSERT_TRUE(store->meeting_set_segment_audio_path(kMeeting, 0, segment(0).final));
  std::filesystem::remove(segment(0).final);
  std::filesystem::create_symlink(other, segment(0).final);
  // The recorded path is the right one again, so the refusal now comes from the link that stands
  // there.
  EXPECT_EQ(error_of(manager->delete_segment(*records, kMeeting, 0)), "会议录音源文件无效");
  EXPECT_TRUE(present(other));
}

TEST_F(MeetingAudio, DeletingAMeetingRemovesEveryFileOfItAndItsRows) {
  add_meeting(kOtherMeeting);
  record_segment(kMeeting, 0, {pcm(100, 1)});
  // The file that must survive: it lies in the same folder but belongs to another meeting.
  const std::string other = record_segment(kOtherMeeting, 0, {pcm(100, 2)});
  // Segment 1 is still being written, and an earlier run left a staged file.
  ASSERT_TRUE(manager->begin(*records, kMeeting, 1, 16000));
  // The meeting has no segment 9, so this file can be found only by the meeting id in its name,
  // not through the stored rows.
  std::ofstream(root() / (std::string(kMeeting) + "-9.wav.deleting")) << "left";

  EXPECT_TRUE(manager->delete_meeting(*records, kMeeting).value());
  EXPECT_EQ(store->meeting_get(kMeeting).value(), std::nullopt);
  std::vector<std::string> left;
  // Lists the folder itself, so a leftover under an unexpected name would show up too.
  for (const auto& entry : std::filesystem::directory_iterator(root())) left.push_back(entry.path().string());
  EXPECT_EQ(left, std::vector<std::string>{other});
  // The writer of segment 1 has to be closed along with the deletion; otherwise a later append
  // would still find it.
  EXPECT_EQ(manager->open_writer_count(), 0u);
  EXPECT_EQ(error_of(manager->append_base64(kMeeting, 1, b64(pcm(2, 1)))), "会议录音分段未打开");

  // A meeting that is already gone answers false, while an id that is no UUID is an error.
  EXPECT_FALSE(manager->delete_meeting(*records, kMeeting).value());
  EXPECT_EQ(error_of(manager->delete_meeting(*records, "not-a-meeting")), "会议录音 ID 无效");
}

TEST_F(MeetingAudio, AMeetingDeletionTheStoreRefusesLeavesEveryFileInPlace) {
  const std::string first = record_segment(kMeeting, 0, {pcm(100, 1)});
  const std::string second = record_segment(kMeeting, 1, {pcm(100, 2)});
  // Refuses the deletion of the meeting's row, which comes after its files were staged, so both of
  // them have to be moved back.
  sql("CREATE TRIGGER refuse BEFORE DELETE ON meeting_sessions BEGIN SELECT RAISE(ABORT, 'the disk said no'); END;");
  EXPECT_EQ(error_of(manager->delete_meeting(*records, kMeeting)), "the disk said no");
  EXPECT_TRUE(present(first));
  EXPECT_TRUE(present(second));
  EXPECT_FALSE(present(segment(0).deleting));
  EXPECT_EQ(recorded(kMeeting, 1), second);

  // A staged file already there stops the deletion before anything moves.
  sql("DROP TRIGGER refuse;");
  std::ofstream(segment(1).deleting) << "left";
  // Only segment 1 has a staged file, yet segment 0 must not move either: staged names are checked
  // before the first rename.
  EXPECT_EQ(error_of(manager->delete_meeting(*records, kMeeting)), "会议录音正在删除");
  EXPECT_TRUE(present(first));
  EXPECT_TRUE(store->meeting_get(kMeeting).value());
}

// What a kill leaves of a segment being written: its partial file, holding
// the header the last append wrote and the data, perhaps followed by part of
// the batch in flight. `extra` bytes follow the declared data.
std::string killed_partial(std::uint32_t rate, const std::string& samples, const std::string& extra = {}) {
  // Only `samples` is counted in the header. With 84,000 bytes of samples and "torn" as `extra`,
  // the header declares 84,000 while 84,004 bytes follow it.
  const auto header = wav_header(rate, static_cast<std::uint32_t>(samples.size()));
  return std::string(header.begin(), header.end()) + samples + extra;
}

TEST_F(MeetingAudio, AtStartAPartialFileWhoseHeaderAndDataAgreeBecomesItsSegmentsRecordedFile) {
  const std::string samples = pcm(84'000, 3);
  // No begin has run that would have made the folder, and the streams below do not create one.
  ASSERT_TRUE(manager->ensure_private_audio_dir());
  std::ofstream(segment(0).partial, std::ios::binary) << killed_partial(16000, samples);
  std::ofstream(segment(1).partial, std::ios::binary) << killed_partial(48000, samples, "torn");

  auto recovered = manager->recover_at_start(*records);
  ASSERT_TRUE(recovered) << recovered.error().text;
  EXPECT_EQ(recovered->finished, 2);
  for (const std::int64_t index : {0, 1}) {
    SCOPED_TRACE(index);
    EXPECT_FALSE(present(segment(index).partial));
    EXPECT_EQ(recorded(kMeeting, index), segment(index).final.string());
    // The streams above created these files with default permissions, so recovery has to narrow
    // them.
    EXPECT_EQ(mode_bits(segment(index).final), 0600u);
    // The four bytes of "torn" must be cut off segment 1. The two rates differ, so each file has
    // to keep the header it was written with.
    expect_wav(file_bytes(segment(index).final), index == 0 ? 16000 : 48000, samples);
  }
  // Exported and deleted like any finished file.
  platform::headless::ScriptedDialogs dialogs;
  testing::TempDir out;
  dialogs.save_answers.push_back((out / "kept.wav").string());
  ASSERT_TRUE(manager->export_segment_to(dialogs, *records, kMeeting, 0));
  expect_wav(file_bytes(out / "kept.wav"), 16000, samples);
  // Deletion relies on the paths that recovery recorded and leaves the folder empty.
  EXPECT_TRUE(manager->delete_meeting(*records, kMeeting).value());
  EXPECT_TRUE(std::filesystem::is_empty(root()));

  // A second start finds nothing more to do.
  EXPECT_EQ(manager->recover_at_start(*records)->finished, 0);
}

TEST_F(MeetingAudio, AtStartAPartialFileThatDoesNotAgreeIsLeftAsItIs) {
  const std::string samples = pcm(1000, 4);
  std::string short_of_data = killed_partial(16000, samples);
  // The header declares 1000 bytes of samples and only 998 are there.
  short_of_data.resize(short_of_data.size() - 2);
  std::string bad_rate = killed_partial(16000, samples);
  // Offset 24 is the low byte of the sample rate: 16,000 is 0x3E80 and becomes 0x3E01, or 15,873,
  // while the byte rate still says 32,000.
  bad_rate[24] = 0x01;  // the byte rate no longer matches the sample rate
  // The last two are shorter than a header, so recovery must check the length before it reads any
  // field.
  const std::vector<std::string> cases = {short_of_data, bad_rate, "RIFF", ""};
  ASSERT_TRUE(manager->ensure_private_audio_dir());
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    std::ofstream(segment(0).partial, std::ios::binary | std::ios::trunc) << bytes;
    auto recovered = manager->recover_at_start(*records);
    ASSERT_TRUE(recovered) << recovered.error().text;
    EXPECT_EQ(recovered->finished, 0);
    // Counted as kept and not as an error: one unusable file does not make the recovery at start
    // fail.
    EXPECT_EQ(recovered->kept, 1);
    EXPECT_TRUE(file_bytes(segment(0).partial) == bytes) << "the bytes differ";
    EXPECT_FALSE(present(segment(0).final));
    EXPECT_EQ(recorded(kMeeting, 0), std::nullopt);
  }
  // Nor is one beside a file the segment already has.
  const std::string finished = record_segment(kMeeting, 1, {samples});
  // This partial file is well formed and would be recovered if it stood alone. Renaming it would
  // replace the finished recording, so it stays.
  std::ofstream(segment(1).partial, std::ios::binary) << killed_partial(16000, pcm(10, 5));
  ASSERT_TRUE(manager->recover_at_start(*records));
  EXPECT_TRUE(present(segment(1).partial));
  expect_wav(file_bytes(finished), 16000, samples);
}

TEST_F(MeetingAudio, AtStartTheFilesOfNoStoredSegmentAreRemovedAndOtherFilesKept) {
  const std::string kept = record_segment(kMeeting, 0, {pcm(100, 1)});
  // Files of a meeting the store does not hold, and of a segment it does not.
  const std::vector<std::string> orphans = {
      std::string(kOtherMeeting) + "-0.wav", std::string(kOtherMeeting) + "-0.wav.partial",
      std::string(kOtherMeeting) + "-3.wav.deleting", std::string(kMeeting) + "-7.wav.partial"};
  // The content is that of a good recording, so these files are removed for lack of a stored
  // segment and not because they are damaged.
  for (const auto& name : orphans) std::ofstream(root() / name) << killed_partial(16000, pcm(10, 1));
  // Names that are not the manager's stay whatever they hold.
  const std::string upper = "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B-0.wav";
  // Close to the manager's own names but not equal to them: a UUID in upper case, and an index
  // with a leading zero.
  for (const auto& name : {std::string("notes.txt"), upper, std::string(kOtherMeeting) + "-01.wav"}) {
    std::ofstream(root() / name) << "theirs";
  }

  auto recovered = manager->recover_at_start(*records);
  ASSERT_TRUE(recovered) << recovered.error().text;
  EXPECT_EQ(recovered->removed, 4);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(root())) left.push_back(entry.path().filename());
  // A directory is listed in no particular order, so both lists are sorted before they are
  // compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {std::filesystem::path(kept).filename(), upper, "notes.txt",
                                       std::string(kOtherMeeting) + "-01.wav"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(recorded(kMeeting, 0), kept);

  // Without an audio folder there is nothing to do.
  std::filesystem::remove_all(root());
  // A missing folder counts as success, as on a first start before anything was recorded.
  EXPECT_TRUE(manager->recover_at_start(*records));
}

class MeetingAudioExport : public MeetingAudio {
 protected:
  // Queues one answer and runs one export with it; no value stands for a cancelled dialog.
  // `dialogs.saves` grows with each dialog of a test, so its first entry is the first request.
  Result<std::optional<std::string>> export_to(std::optional<std::string> answer, std::int64_t index = 0) {
    dialogs.save_answers.push_back(std::move(answer));
    return manager->export_segment_to(dialogs, *records, kMeeting, index);
  }
  platform::headless::ScriptedDialogs dialogs;
  testing::TempDir out;
};

// The page shows the segment of index 121 as "第 122 段录音": its proposed file name says 122.
TEST_F(MeetingAudioExport, ProposesTheSegmentNumberThePageShows) {
  // The meeting has no segment 121, yet the call succeeds: the dialog comes before the segment is
  // looked up, and cancelling it ends the export there.
  ASSERT_TRUE(export_to(std::nullopt, 121));
  ASSERT_EQ(dialogs.saves.size(), 1u);
  EXPECT_EQ(dialogs.saves[0].default_path, std::string(kMeeting) + "-segment-122.wav");
}

TEST_F(MeetingAudioExport, CopiesTheFileByteForByteAsAPrivateFile) {
  const std::string source = record_segment(kMeeting, 0, {pcm(32000, 1), pcm(500, 2)});
  // The extension is accepted in upper case too, and the name stays as the user typed it.
  auto written = export_to((out / "copy.WAV").string());
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(written.value(), (out / "copy.WAV").string());
  EXPECT_TRUE(file_bytes(out / "copy.WAV") == file_bytes(source)) << "the bytes differ";
  EXPECT_EQ(mode_bits(out / "copy.WAV"), 0600u);
  ASSERT_EQ(dialogs.saves.size(), 1u);
  EXPECT_EQ(dialogs.saves[0].title, "导出会议录音");
  EXPECT_EQ(dialogs.saves[0].default_path, std::string(kMeeting) + "-segment-1.wav");
  ASSERT_EQ(dialogs.saves[0].filters.size(), 1u);
  EXPECT_EQ(dialogs.saves[0].filters[0].name, "WAV 音频");
  EXPECT_EQ(dialogs.saves[0].filters[0].extensions, std::vector<std::string>{"wav"});

  // Without an extension the copy gets ".wav"; a local file URL is a path;
  // an existing file is replaced.
  EXPECT_EQ(export_to((out / "plain").string()).value(), (out / "plain.wav").string());
  EXPECT_TRUE(file_bytes(out / "plain.wav") == file_bytes(source)) << "the bytes differ";
  std::ofstream(out / "old.wav") << "old";
  EXPECT_EQ(export_to("file://" + (out / "old.wav").string()).value(), (out / "old.wav").string());
  EXPECT_TRUE(file_bytes(out / "old.wav") == file_bytes(source)) << "the bytes differ";
  // Cancelling is a success without a path, not an error.
  EXPECT_EQ(export_to(std::nullopt).value(), std::nullopt);
}

TEST_F(MeetingAudioExport, Refusals) {
  // The segment exists but nothing was recorded for it, which is a different error from a missing
  // row.
  EXPECT_EQ(error_of(export_to((out / "a.wav").string())), "会议分段没有本地录音");
  const std::string source = record_segment(kMeeting, 0, {pcm(100, 1)});
  std::filesystem::create_symlink(out / "target.wav", out / "link.wav");
  // One rule for each answer: no web address, no file URL that names a host, no other extension,
  // no link as the target, and not the recording itself.
  struct Case {
    std::string answer;
    const char* error;
  } cases[] = {
      {"https://example.com/a.wav", "录音导出路径无效"},
      {"file://host/tmp/a.wav", "录音导出路径无效"},
      {(out / "a.mp3").string(), "录音导出扩展名必须是 WAV"},
      {(out / "link.wav").string(), "录音导出目标不能是符号链接"},
      {source, "录音导出目标不能覆盖源文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(error_of(export_to(c.answer)), c.error);
  }
  // The link led to a name that does not exist; a file there would mean that the export wrote
  // through it.
  EXPECT_FALSE(present(out / "target.wav"));
  std::filesystem::create_hard_link(source, out / "same.wav");
  // The hard link has a path of its own but is the same file as the source, so comparing paths
  // alone would not catch it.
  EXPECT_EQ(error_of(export_to((out / "same.wav").string())), "录音导出目标不能覆盖源文件");

  // A recorded file that is no WAV file.
  std::ofstream(source, std::ios::trunc) << "RIFF....WAVX and more";
  // The file starts with RIFF but has WAVX where WAVE belongs. The source is checked before a
  // target is made, so b.wav must not exist afterwards.
  EXPECT_EQ(error_of(export_to((out / "b.wav").string())), "会议录音不是有效 WAV");
  EXPECT_FALSE(present(out / "b.wav"));
}

}  // namespace
}  // namespace murla::meeting_audio
