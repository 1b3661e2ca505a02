#include "commands/audio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <iterator>

#include "base/base64.h"
#include "base/clock.h"
#include "base/json.h"
#include "storage/storage.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "support/unreadable_entry.h"

namespace murla::commands::audio {
namespace {

using murla::testing::TempDir;

std::string b64(const std::vector<std::uint8_t>& bytes) { return encode_base64(bytes); }

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::vector<std::uint8_t> minimal_wav() {
  std::vector<std::uint8_t> wav(44, 0);
  std::copy_n("RIFF", 4, wav.begin());
  std::copy_n("WAVE", 4, wav.begin() + 8);
  return wav;
}

TEST(RecordingsTest, IdsAreCheckedBeforeAnythingIsCreated) {
  TempDir dir;
  const auto folder = dir / "audio";
  for (const std::string& id : {std::string(), std::string(129, 'a'), std::string("a.b"), std::string("../x"),
                                std::string("a/b"), std::string("é")}) {
    SCOPED_TRACE(id);
    auto saved = save_audio_file(folder, id, b64(minimal_wav()));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, "音频记录 ID 无效");
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
  auto saved = save_audio_file(folder, std::string(128, 'A'), b64(minimal_wav()));
  EXPECT_TRUE(saved) << saved.error().text;
}

TEST(RecordingsTest, ContentChecksInTheirOrder) {
  struct Case {
    bool pcm;
    std::string data;
    std::optional<std::uint32_t> rate;
    const char* error;
  };
  std::vector<std::uint8_t> short_wav = minimal_wav();
  short_wav.pop_back();
  const Case cases[] = {
      {false, "not base64!", std::nullopt, "音频数据格式无效"},
      {false, "TQ", std::nullopt, "音频数据格式无效"},
      {false, b64(short_wav), std::nullopt, "音频文件不是有效的 WAV"},
      {false, b64(std::vector<std::uint8_t>(44, 'x')), std::nullopt, "音频文件不是有效的 WAV"},
      {true, b64({1, 2, 3}), std::nullopt, "PCM 音频长度无效"},
      {true, b64({1, 2}), 7999, "音频采样率无效"},
      {true, b64({1, 2}), 96001, "音频采样率无效"},
      {false, std::string(kMaxBase64Bytes + 1, 'A'), std::nullopt, "音频数据超过本地保存上限"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    TempDir dir;
    const auto folder = dir / "audio";
    auto saved = c.pcm ? save_pcm_as_wav(folder, "rec", c.data, c.rate) : save_audio_file(folder, "rec", c.data);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, c.error);
    EXPECT_EQ(mode_of(folder), 0700u) << "a valid id creates the private folder first";
    EXPECT_FALSE(std::filesystem::exists(folder / "rec.wav"));
  }
}

TEST(RecordingsTest, PcmGetsTheHeaderAndTheFileIsPrivate) {
  TempDir dir;
  const auto folder = dir / "audio";
  auto empty = save_pcm_as_wav(folder, "empty", "", std::nullopt);
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_EQ(*empty, (folder / "empty.wav").string());
  const auto header = read_file(folder / "empty.wav");
  ASSERT_EQ(header.size(), 44u);
  EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RIFF");
  EXPECT_EQ(u32_at(header, 4), 36u);
  EXPECT_EQ(std::string(header.begin() + 8, header.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32_at(header, 16), 16u);
  EXPECT_EQ(u32_at(header, 24), 16000u);
  EXPECT_EQ(u32_at(header, 28), 32000u);
  EXPECT_EQ(std::string(header.begin() + 36, header.begin() + 40), "data");
  EXPECT_EQ(u32_at(header, 40), 0u);
  EXPECT_EQ(mode_of(folder / "empty.wav"), 0600u);

  for (std::uint32_t rate : {8000u, 96000u}) {
    auto saved = save_pcm_as_wav(folder, "edge", b64({1, 2, 3, 4}), rate);
    ASSERT_TRUE(saved) << rate;
    const auto file = read_file(folder / "edge.wav");
    EXPECT_EQ(u32_at(file, 24), rate);
    EXPECT_EQ(u32_at(file, 40), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 44, file.end()), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  }
}

TEST(RecordingsTest, AFailedSaveKeepsTheEarlierRecording) {
  TempDir dir;
  const auto folder = dir / "audio";
  auto wav = minimal_wav();
  wav.resize(std::size_t{512} * 1024, 1);
  ASSERT_TRUE(save_audio_file(folder, "rec", b64(wav)));
  std::vector<std::uint8_t> pcm(2 << 20, 2);
  {
    murla::testing::FileSizeLimit limit;
    auto saved = save_pcm_as_wav(folder, "rec", b64(pcm), std::nullopt);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, "File too large (os error 27)");
  }
  EXPECT_EQ(read_file(folder / "rec.wav"), wav);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1)
      << "nothing partly written stays behind";
}

TEST(RecordingsTest, SavingAgainReplacesAndLinksAreRefused) {
  TempDir dir;
  const auto folder = dir / "audio";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "rec.wav") << "old";
  std::filesystem::permissions(folder / "rec.wav", std::filesystem::perms(0644));
  auto wav = minimal_wav();
  wav.push_back(7);
  ASSERT_TRUE(save_audio_file(folder, "rec", b64(wav)));
  EXPECT_EQ(read_file(folder / "rec.wav"), wav);
  EXPECT_EQ(mode_of(folder / "rec.wav"), 0600u);

  std::ofstream(dir / "target") << "keep";
  std::filesystem::create_symlink(dir / "target", folder / "linked.wav");
  auto linked = save_audio_file(folder, "linked", b64(minimal_wav()));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text, "音频文件不能是符号链接");
  EXPECT_EQ(read_file(dir / "target"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));

  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_symlink(dir / "real", dir / "linked-folder");
  auto folder_link = save_audio_file(dir / "linked-folder", "rec", b64(minimal_wav()));
  ASSERT_FALSE(folder_link);
  EXPECT_EQ(folder_link.error().text, "音频目录不能是符号链接");
}

void touch(const std::filesystem::path& path, std::int64_t mtime_ms) {
  std::ofstream(path) << "x";
  const timeval times[2] = {{static_cast<time_t>(mtime_ms / 1000), 0}, {static_cast<time_t>(mtime_ms / 1000), 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST(RecordingsTest, TheSweepFollowsTheTwoSettings) {
  constexpr std::int64_t kDay = 86'400'000;
  struct Case {
    const char* enabled;  // stored JSON, nullptr: seeded default
    const char* days;
    bool old_removed;
    bool recent_removed;
  };
  const Case cases[] = {
      {nullptr, nullptr, true, true},  // seeded: everything older than now goes
      {"true", "7", true, false},     {"true", "-1", false, false},
      {"true", "2.5", true, true},    {"\"true\"", "7", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.enabled ? c.enabled : "-") + "/" + (c.days ? c.days : "-"));
    TempDir dir;
    auto store = storage::Storage::open(dir / "murla.db");
    ASSERT_TRUE(store);
    if (c.enabled) {
      ASSERT_TRUE((*store)->set("audioRetentionEnabled", *parse_json(c.enabled)));
    }
    if (c.days) {
      ASSERT_TRUE((*store)->set("audioRetentionDays", *parse_json(c.days)));
    }
    const std::int64_t now = now_ms();
    std::filesystem::create_directories(dir / "audio" / "nested");
    touch(dir / "audio" / "old.wav", now - 10 * kDay);
    touch(dir / "audio" / "recent.txt", now - 2 * kDay);
    touch(dir / "audio" / "nested" / "inner.wav", now - 10 * kDay);
    const auto removed = sweep_recordings(**store, dir.path(), now);
    EXPECT_EQ(!std::filesystem::exists(dir / "audio" / "old.wav"), c.old_removed);
    EXPECT_EQ(!std::filesystem::exists(dir / "audio" / "recent.txt"), c.recent_removed);
    EXPECT_EQ(removed, static_cast<std::size_t>(c.old_removed) + static_cast<std::size_t>(c.recent_removed));
    EXPECT_TRUE(std::filesystem::exists(dir / "audio" / "nested" / "inner.wav"));
  }
}

TEST(RecordingsTest, TheSweepPassesOverAnEntryThatCannotBeRead) {
  TempDir dir;
  auto store = storage::Storage::open(dir / "murla.db");
  ASSERT_TRUE(store);
  const auto folder = dir / "audio";
  std::filesystem::create_directories(folder);
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) touch(folder / name, now_ms() - 1000);
  const std::string first = std::filesystem::directory_iterator(folder)->path().filename();
  murla::testing::UnreadableEntry unreadable(first);
  EXPECT_EQ(sweep_recordings(**store, dir.path(), now_ms()), 2u);
  EXPECT_TRUE(unreadable.failed());
  for (const auto& entry : std::filesystem::directory_iterator(folder)) EXPECT_EQ(entry.path().filename(), first);
}

TEST(RecordingsTest, NoFolderNothingToSweep) {
  TempDir dir;
  auto store = storage::Storage::open(dir / "murla.db");
  ASSERT_TRUE(store);
  EXPECT_EQ(sweep_recordings(**store, dir.path(), now_ms()), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "audio"));
}

}  // namespace
}  // namespace murla::commands::audio
