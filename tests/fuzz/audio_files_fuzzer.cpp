// Recordings as a page sends them: a complete WAV file or bare 16-bit PCM, in
// base64, under a recording id. The first byte of the input picks the form
// (bit 0: PCM), whether the rest is sent as bytes to be encoded or as the
// base64 text itself (bit 1), whether a sample rate follows in the next four
// bytes (bit 2) and whether the id is taken from the input up to a NUL byte
// (bit 3). A saved file lies in the recordings folder under its id and holds
// exactly the bytes sent (a WAV file) or the header and the samples (PCM).

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/base64.h"
#include "commands/audio.h"
#include "fuzz/fuzz_support.h"
#include "support/temp_dir.h"

namespace {

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool is_private_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0777) == 0600;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const murla::testing::TempDir root;
  const auto folder = root / "audio";
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::string_view rest = murla::fuzzing::as_text(data + 1, size - 1);

  std::optional<std::uint32_t> rate;
  if ((mode & 4) != 0) {
    if (rest.size() < 4) return 0;
    rate = 0;
    for (int i = 0; i < 4; ++i) *rate |= static_cast<std::uint32_t>(static_cast<unsigned char>(rest[i])) << (8 * i);
    rest.remove_prefix(4);
  }
  std::string id = "fuzz-1";
  if ((mode & 8) != 0) {
    const auto [given, body] = murla::fuzzing::split_at_nul(rest);
    id = std::string(given);
    rest = body;
  }
  const bool pcm = (mode & 1) != 0;
  const std::string sent =
      (mode & 2) != 0 ? murla::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()))
                      : std::string(rest);

  const auto saved = pcm ? murla::commands::audio::save_pcm_as_wav(folder, id, sent, rate)
                         : murla::commands::audio::save_audio_file(folder, id, sent);
  if (!saved) return 0;

  const std::filesystem::path path = saved.value();
  FUZZ_CHECK(path == folder / (id + ".wav"));
  FUZZ_CHECK(is_private_file(path));
  const auto decoded = murla::decode_base64_strict(sent);
  FUZZ_CHECK(decoded.has_value());
  const auto expected = pcm ? murla::commands::audio::wav_file(*decoded, rate.value_or(16000)) : *decoded;
  FUZZ_CHECK(file_bytes(path) == expected);
  std::filesystem::remove(path);
  return 0;
}
