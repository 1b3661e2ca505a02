#pragma once
// The meeting audio manager: where segment audio files live, and the writers
// of the segments being recorded right now.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace murla::commands::meeting_audio {

// One open segment writer. Its file handling arrives with the meeting audio
// commands; until then no writer is ever opened.
class SegmentAudioWriter;

class MeetingAudioManager {
 public:
  static constexpr std::string_view kStateTypeName = "murla::commands::meeting_audio::MeetingAudioManager";
  using SegmentKey = std::pair<std::string, std::int64_t>;  // meeting id, segment index

  // The root is not created here.
  explicit MeetingAudioManager(std::filesystem::path audio_root);
  ~MeetingAudioManager();

  const std::filesystem::path& audio_root() const { return audio_root_; }
  std::size_t open_writer_count() const;

 private:
  std::filesystem::path audio_root_;
  mutable std::mutex writers_mutex_;
  std::map<SegmentKey, std::unique_ptr<SegmentAudioWriter>> writers_;
};

}  // namespace murla::commands::meeting_audio
