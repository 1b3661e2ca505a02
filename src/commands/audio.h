#pragma once
// Saved dictation recordings: private WAV files in the folder "audio" of the
// data folder, and the start-up sweep that removes old ones.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_dir.h"
#include "base/result.h"
#include "bridge/command.h"

namespace murla::storage {
class Storage;
}

namespace murla::commands::audio {

inline constexpr std::size_t kMaxBase64Bytes = 33'554'436;
inline constexpr std::size_t kMaxDecodedBytes = 25'165'824;

// The recordings folder: the data folder joined with "audio".
std::filesystem::path audio_dir(const DataFolder& data);

// Stores a complete WAV file; answers the written path.
Result<std::string> save_audio_file(const std::filesystem::path& folder, std::string_view id,
                                    std::string_view wav_base64);
// Wraps 16-bit mono PCM in a WAV header (16000 Hz unless given) and stores it.
Result<std::string> save_pcm_as_wav(const std::filesystem::path& folder, std::string_view id,
                                    std::string_view pcm_base64, std::optional<std::uint32_t> sample_rate);

// The 44-byte header followed by the samples.
std::vector<std::uint8_t> wav_file(std::span<const std::uint8_t> pcm, std::uint32_t sample_rate);

// Removes the recordings older than the retention the two settings give;
// logs "Audio cleanup: deleted N expired files". Never fails.
void sweep_expired_recordings(murla::storage::Storage& store, const std::filesystem::path& data_dir);
// The same with the time given (milliseconds since the epoch); the count removed.
std::size_t sweep_recordings(murla::storage::Storage& store, const std::filesystem::path& data_dir,
                             std::int64_t now_ms);

}  // namespace murla::commands::audio

// The operations of this group's commands, as the command table lists them.
namespace murla::commands::audio::ops {

// The recordings folder of the data folder that start-up shared.
std::filesystem::path recordings_folder(bridge::CommandCall& call);

bridge::CommandOutcome save_audio_file(bridge::CommandCall& call);
bridge::CommandOutcome save_pcm_as_wav(bridge::CommandCall& call);

}  // namespace murla::commands::audio::ops
