/*
 * Builds and checks the header that stands in front of a segment's samples. wav_header alone knows
 * the full layout; agreeing_header rebuilds the header from the two variable fields it reads and
 * compares every byte, so a change of layout also changes which existing files are accepted.
 * has_wav_marks is the looser check, looking at the first 12 bytes only. Both checks read by
 * offset and leave the descriptor's position alone.
 */
#include "meeting_audio/wav.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "meeting_audio/file_steps.h"

namespace murla::meeting_audio {
namespace {

// Lowest byte first, as WAV requires, whatever the byte order of the machine: 0x1234 is stored as
// 34 12.
void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t sample_rate, std::uint32_t data_bytes) {
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  const auto mark = [&h](std::size_t at, std::string_view text) {
    for (std::size_t i = 0; i < 4; ++i) h[at + i] = static_cast<std::uint8_t>(text[i]);
  };
  // The RIFF size counts what follows its own field: 36 more header bytes and the data, so 32000
  // data bytes give 32036. A sum beyond 32 bits is held at the maximum instead of wrapping to a
  // small number.
  const std::uint32_t riff_size = data_bytes > 0xFFFF'FFFFu - 36 ? 0xFFFF'FFFFu : data_bytes + 36;
  mark(0, "RIFF");
  put_u32(&h[4], riff_size);
  mark(8, "WAVE");
  mark(12, "fmt ");
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);  // PCM
  put_u16(&h[22], 1);  // mono
  put_u32(&h[24], sample_rate);
  // Bytes per second at two bytes per mono sample: 16000 Hz gives 32000.
  put_u32(&h[28], sample_rate * 2);
  put_u16(&h[32], 2);
  put_u16(&h[34], 16);
  mark(36, "data");
  put_u32(&h[40], data_bytes);
  return h;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> agreeing_header(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < static_cast<off_t>(kWavHeaderBytes)) {
    return std::nullopt;
  }
  std::array<std::uint8_t, kWavHeaderBytes> header{};
  std::size_t got = 0;
  while (got < header.size()) {
    const ssize_t n = ::pread(fd, header.data() + got, header.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file became shorter after fstat; like a read error, it counts as no
    // agreement.
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  const auto u32 = [&header](std::size_t at) {
    return std::uint32_t{header[at]} | std::uint32_t{header[at + 1]} << 8 | std::uint32_t{header[at + 2]} << 16 |
           std::uint32_t{header[at + 3]} << 24;
  };
  const std::uint32_t sample_rate = u32(24);
  const std::uint32_t data_bytes = u32(40);
  if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate) return std::nullopt;
  // An odd length would end in the middle of a 16-bit sample.
  if (data_bytes % 2 != 0 || data_bytes >= kDataLimit) return std::nullopt;
  if (header != wav_header(sample_rate, data_bytes)) return std::nullopt;
  // Added in 64 bits so that the sum cannot wrap. With 3200 data bytes declared, 3244 bytes or
  // more pass and 3243 do not.
  if (static_cast<std::uint64_t>(info.st_size) < kWavHeaderBytes + std::uint64_t{data_bytes}) return std::nullopt;
  return std::pair{sample_rate, data_bytes};
}

Result<bool> has_wav_marks(int fd) {
  std::array<std::uint8_t, 12> marks{};
  std::size_t got = 0;
  while (got < marks.size()) {
    const ssize_t n = ::pread(fd, marks.data() + got, marks.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return files::system_error(errno);
    // A file shorter than the marks is not an error: the answer is then false, while a failed read
    // is reported.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  const auto is_mark = [&marks](std::size_t at, std::string_view text) {
    return std::equal(text.begin(), text.end(), marks.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  return got == marks.size() && is_mark(0, "RIFF") && is_mark(8, "WAVE");
}

}  // namespace murla::meeting_audio
