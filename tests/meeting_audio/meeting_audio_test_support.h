#pragma once
// What the meeting audio tests share: a store on a temporary folder holding
// meetings with segments, the audio manager on that data folder, and the
// files read back.

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "meeting_audio/meeting_audio.h"
#include "storage/storage.h"
#include "support/temp_dir.h"

namespace murla::testing {

inline constexpr const char* kMeeting = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
inline constexpr const char* kOtherMeeting = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

inline unsigned mode_bits(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

inline bool present(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Samples whose bytes differ from batch to batch.
inline std::string pcm(std::size_t bytes, unsigned seed) {
  std::string out(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>((i * 7 + std::size_t{seed} * 31) & 0xFF);
  return out;
}

inline std::string b64(const std::string& bytes) {
  return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A data folder with its store and audio manager, as start-up makes them.
class MeetingAudioFolder {
 public:
  MeetingAudioFolder() { reopen(); }

  std::filesystem::path data() const { return tmp / "data"; }
  std::filesystem::path root() const { return tmp / "data" / "meetings" / "audio"; }
  std::filesystem::path db() const { return tmp / "data" / "murla.db"; }

  // A new store connection and manager on the same folder: what the next
  // run of the program finds. A forked child leaves the ones it inherited
  // alone: closing a connection that another process shares could
  // checkpoint and remove the write-ahead log under it.
  void reopen(bool inherited = false) {
    if (inherited) {
      (void)records.release();
      (void)manager.release();
      (void)store.release();
    }
    records.reset();
    manager.reset();
    store.reset();
    auto opened = storage::Storage::open(db());
    if (!opened) {
      ADD_FAILURE() << opened.error().text();
      return;
    }
    store = std::move(opened.value());
    records = meeting_audio::store_records(*store);
    manager = std::make_unique<meeting_audio::MeetingAudioManager>(root());
  }

  // A meeting with segments 0 .. segments-1.
  void add_meeting(const std::string& id, int segments = 1) {
    storage::meeting::MeetingSessionRecord session;
    session.id = id;
    session.title = "周会";
    session.status = storage::meeting::MeetingStatus::Recording;
    session.started_at = session.last_checkpoint_at = session.created_at = session.updated_at = 1'700'000'000'000;
    session.audio_capture_enabled = true;
    storage::meeting::MeetingSegmentRecord segment;
    segment.id = id + "-segment-0";
    segment.meeting_id = id;
    segment.started_at = segment.created_at = segment.updated_at = session.started_at;
    ASSERT_TRUE(store->meeting_create_placeholder(session, segment));
    for (int index = 1; index < segments; ++index) {
      storage::meeting::MeetingCheckpointInput input;
      input.meeting_id = id;
      input.segment_id = id + "-segment-" + std::to_string(index);
      input.segment_index = index;
      input.started_at = input.checkpoint_at = session.started_at + index;
      input.transcript_revision = 1;
      auto applied = store->meeting_checkpoint(input);
      ASSERT_TRUE(applied && applied->applied);
    }
  }

  std::optional<std::string> recorded(const std::string& id, std::int64_t index) const {
    auto path = store->meeting_segment_audio_path(id, index);
    EXPECT_TRUE(path);
    return path ? path.value() : std::nullopt;
  }

  // Runs SQL on a connection of its own, beside the store's (triggers that
  // make the store's writes fail, for instance).
  void sql(const std::string& statement) const {
    sqlite3* db_handle = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &db_handle), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db_handle, statement.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db_handle);
  }

  // Begin, one append per batch, finish: the finished path.
  std::string record_segment(const std::string& id, std::int64_t index, const std::vector<std::string>& batches) {
    auto begun = manager->begin(*records, id, index, 16000);
    EXPECT_TRUE(begun) << begun.error().text;
    for (const auto& batch : batches) {
      auto appended = manager->append_base64(id, index, b64(batch));
      EXPECT_TRUE(appended) << appended.error().text;
    }
    auto finished = manager->finish(*records, id, index);
    EXPECT_TRUE(finished) << finished.error().text;
    return finished ? finished.value() : std::string();
  }

  TempDir tmp;
  std::unique_ptr<storage::Storage> store;
  std::unique_ptr<meeting_audio::SegmentRecords> records;
  std::unique_ptr<meeting_audio::MeetingAudioManager> manager;
};

}  // namespace murla::testing
