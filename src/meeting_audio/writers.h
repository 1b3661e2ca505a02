#pragma once
// The manager's open writers (inside this folder only): the writing, the
// deletion of a meeting and the folder's own steps hold them.

#include <exception>
#include <mutex>

#include "base/unique_fd.h"
#include "meeting_audio/meeting_audio.h"

namespace murla::meeting_audio {

// One open segment file: positioned by offset, never by the file position.
class MeetingAudioManager::Writer {
 public:
  Writer(SegmentPaths paths, UniqueFd file, std::uint32_t sample_rate)
      : paths(std::move(paths)), file(std::move(file)), sample_rate(sample_rate) {}

  SegmentPaths paths;
  UniqueFd file;
  std::uint32_t sample_rate;
  std::uint32_t data_bytes = 0;  // what the file holds after its header
};

// The writer lock. A holder that fails with an exception leaves the writers
// in an unknown state, so every later holder is refused.
struct MeetingAudioManager::WriterLock {
  explicit WriterLock(MeetingAudioManager& manager)
      : lock(manager.writers_mutex_), broken(manager.writers_broken_), exceptions(std::uncaught_exceptions()) {}
  ~WriterLock() {
    if (std::uncaught_exceptions() > exceptions) broken = true;
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  std::unique_lock<std::mutex> lock;
  bool& broken;
  int exceptions;
};

}  // namespace murla::meeting_audio
