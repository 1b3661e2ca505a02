#pragma once
// The WAV format of a meeting's audio files: 16-bit mono PCM behind the
// 44-byte header this manager writes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/result.h"

namespace murla::meeting_audio {

inline constexpr std::uint32_t kMinSampleRate = 8000;
inline constexpr std::uint32_t kMaxSampleRate = 96000;
// The PCM data stays below this, so that the RIFF size fits 32 bits.
inline constexpr std::uint32_t kDataLimit = 0xFFFF'FFDC;
inline constexpr std::size_t kWavHeaderBytes = 44;

// The header of a 16-bit mono PCM WAV file holding `data_bytes` of samples.
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t sample_rate, std::uint32_t data_bytes);

// The sample rate and data length a partial file's header declares, when it
// is the header this manager writes and the file holds at least that much
// data (an append cut off by a kill may have left more, never less).
std::optional<std::pair<std::uint32_t, std::uint32_t>> agreeing_header(int fd);

// Whether the file begins as a WAV file does ("RIFF", its size, "WAVE").
Result<bool> has_wav_marks(int fd);

}  // namespace murla::meeting_audio
