// One second of 16 kHz mono audio (32,000 bytes) appended to a meeting
// segment file and made durable (base64 decoding, the write, the header
// update and the full flush), against a bare write and fsync of the same
// bytes to a plain file on the same folder.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/fs.h"
#include "base/unique_fd.h"
#include "meeting_audio/meeting_audio.h"
#include "support/benchmark_ratios.h"
#include "support/temp_dir.h"

namespace {

using namespace murla::meeting_audio;

constexpr const char* kMeeting = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr std::size_t kOneSecond = 32'000;

// A meeting with one segment and no recorded files: all that begin asks.
class OneSegment final : public SegmentRecords {
 public:
  murla::Result<std::optional<std::vector<std::int64_t>>> meeting_segments(std::string_view) override {
    return std::optional(std::vector<std::int64_t>{0});
  }
  murla::Result<std::optional<std::string>> segment_audio_path(std::string_view, std::int64_t) override {
    return std::optional<std::string>();
  }
  murla::Status set_segment_audio_path(std::string_view, std::int64_t, const std::optional<std::string>&) override {
    return {};
  }
  murla::Result<std::vector<std::pair<std::int64_t, std::string>>> audio_paths(std::string_view) override {
    return std::vector<std::pair<std::int64_t, std::string>>{};
  }
  murla::Result<bool> delete_meeting(std::string_view) override { return false; }
};

std::vector<std::uint8_t> one_second() {
  std::vector<std::uint8_t> bytes(kOneSecond);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  return bytes;
}

void BM_MeetingAudioAppend(benchmark::State& state) {
  murla::testing::TempDir tmp;
  MeetingAudioManager manager(tmp / "data" / "meetings" / "audio");
  OneSegment records;
  if (!manager.begin(records, kMeeting, 0, 16000)) {
    state.SkipWithError("begin failed");
    return;
  }
  const std::string batch = murla::encode_base64(one_second());
  for (auto _ : state) {
    if (!manager.append_base64(kMeeting, 0, batch)) {
      state.SkipWithError("append failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOneSecond));
}
BENCHMARK(BM_MeetingAudioAppend)->UseRealTime();

void BM_BareWriteAndFsync(benchmark::State& state) {
  murla::testing::TempDir tmp;
  const auto bytes = one_second();
  murla::UniqueFd fd(::open((tmp / "bare.pcm").c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600));
  for (auto _ : state) {
    if (murla::fs::write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOneSecond));
}
BENCHMARK(BM_BareWriteAndFsync)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return murla::testing::run_benchmarks_and_print_ratios(argc, argv, "meeting audio append, one second of audio",
                                                         {{"BM_MeetingAudioAppend", "BM_BareWriteAndFsync"}});
}
