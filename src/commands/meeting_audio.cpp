#include "commands/meeting_audio.h"

namespace murla::commands::meeting_audio {

class SegmentAudioWriter {};

MeetingAudioManager::MeetingAudioManager(std::filesystem::path audio_root) : audio_root_(std::move(audio_root)) {}

MeetingAudioManager::~MeetingAudioManager() = default;

std::size_t MeetingAudioManager::open_writer_count() const {
  std::lock_guard lock(writers_mutex_);
  return writers_.size();
}

}  // namespace murla::commands::meeting_audio
