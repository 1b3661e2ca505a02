#include "early_capture/early_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace murla::test_resources {
std::span<const unsigned char> seven_people_wav();
}

namespace murla::early_capture {
namespace {

// The phrase "seven people went to the market", spoken by Festival.
std::vector<std::int16_t> speech() {
  const auto wav = test_resources::seven_people_wav();
  // The samples follow the "data" chunk's header.
  const std::string_view bytes(reinterpret_cast<const char*>(wav.data()), wav.size());
  const auto data = bytes.find("data");
  EXPECT_NE(data, std::string_view::npos);
  std::vector<std::int16_t> out((wav.size() - data - 8) / 2);
  std::memcpy(out.data(), wav.data() + data + 8, out.size() * 2);
  return out;
}

// Other speech with the same spectrum: the phrase backwards.
std::vector<std::int16_t> other_speech() {
  auto out = speech();
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<std::int16_t> quiet(std::size_t count, std::uint32_t seed = 7) {
  std::vector<std::int16_t> out(count);
  std::uint32_t state = seed;
  for (auto& s : out) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<std::int16_t>(static_cast<int>(state >> 27) - 16);  // within ±16
  }
  return out;
}

std::vector<std::int16_t> join(std::vector<std::int16_t> a, const std::vector<std::int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the page's own capture hears of the same microphone: its own
// resampler (half a sample later, linearly interpolated), its own gain and
// noise floor.
std::vector<std::int16_t> heard_by_page(const std::vector<std::int16_t>& mic, std::size_t from, std::size_t count) {
  std::vector<std::int16_t> out;
  std::uint32_t state = 99;
  for (std::size_t i = from; i < from + count && i + 1 < mic.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(static_cast<int>(state >> 24) - 128) * 2;
    const double v = 0.8 * (0.5 * mic[i] + 0.5 * mic[i + 1]) + noise;
    out.push_back(static_cast<std::int16_t>(std::lround(v)));
  }
  return out;
}

struct JoinCase {
  const char* name;
  std::vector<std::int16_t> early;
  std::vector<std::int16_t> head;
  std::optional<std::size_t> at;  // nullopt: fails with `reason`
  std::string_view reason;
  bool in_silence = false;
};

std::vector<JoinCase> join_cases() {
  // Speech from about 0.2 s ("seven" until 0.65 s) to 2 s.
  const auto mic = speech();
  const auto part = [&mic](std::size_t from, std::size_t to) {
    return std::vector<std::int16_t>(mic.begin() + static_cast<long>(from), mic.begin() + static_cast<long>(to));
  };
  std::vector<JoinCase> cases;
  // The page's capture began 0.45 s after the tap, within "seven"; the early
  // capture recorded 0.1 s beyond the page's head.
  cases.push_back({"speech across the join",
                   part(0, 7200 + kHeadSamples + 1600),
                   heard_by_page(mic, 7200, kHeadSamples),
                   7200,
                   {}});
  // The early capture ended 75 ms into the page's head (its own latency).
  cases.push_back({"the head runs past the early audio's end",
                   part(0, 12000 + 1200),
                   heard_by_page(mic, 12000, kHeadSamples),
                   12000,
                   {}});
  // Only 60 ms of the page's audio when the session asked.
  cases.push_back({"a head of 60 ms", part(0, 5000 + 2000), heard_by_page(mic, 5000, kMinHeadSamples), 5000, {}});
  // The page's capture made up silence while its stream started: the head's
  // first 100 ms are zeros, its real audio begins at 0.55 s. Placed as if
  // unbroken, the zeros take the place of early audio.
  cases.push_back({"made-up silence at the head's start",
                   part(0, 8800 + 2560),
                   join(std::vector<std::int16_t>(1600, 0), heard_by_page(mic, 8800, kHeadSamples - 1600)),
                   7200,
                   {}});
  // A stall inside the head: 60 ms of the page's audio, then silence.
  cases.push_back({"a stall's silence inside the head",
                   part(0, 7200 + kHeadSamples + 1600),
                   join(heard_by_page(mic, 7200, 1000), std::vector<std::int16_t>(kHeadSamples - 1000, 0)),
                   7200,
                   {}});
  // Nobody spoke yet: the join is placed as if both ended together.
  cases.push_back({"silence on both sides", quiet(9000), quiet(kHeadSamples, 11), 9000 - kHeadSamples, {}, true});
  // "seven" at the tap, then a pause when the page's capture began.
  cases.push_back({"a word, then silence at the join",
                   join(part(3200, 10400), quiet(8000)),
                   quiet(kHeadSamples, 11),
                   7200 + 8000 - kHeadSamples,
                   {},
                   true});
  // The page hears nothing where the early audio ends loud: not the same microphone.
  cases.push_back({"a quiet head against a loud end", join(quiet(4000), part(4000, 10000)), quiet(kHeadSamples, 11),
                   std::nullopt, kNoOverlap});
  // Another microphone: its speech is not in the early audio.
  cases.push_back({"speech of another microphone", part(0, 20000), heard_by_page(other_speech(), 9000, kHeadSamples),
                   std::nullopt, kNoOverlap});
  // Another microphone again, with the made-up silence that has the windows
  // of the head matched one by one.
  cases.push_back({"speech of another microphone after made-up silence", part(0, 20000),
                   join(std::vector<std::int16_t>(1600, 0), heard_by_page(other_speech(), 9000, kHeadSamples - 1600)),
                   std::nullopt, kNoOverlap});
  // The early capture stopped (at its bound) before the page's capture began: a gap.
  cases.push_back({"the early audio ends before the head", part(0, 12000), heard_by_page(mic, 14400, kHeadSamples),
                   std::nullopt, kNoOverlap});
  // The head lies further back than the search reaches.
  cases.push_back({"the head older than the search", join(mic, other_speech()), heard_by_page(mic, 5600, kHeadSamples),
                   std::nullopt, kNoOverlap});
  cases.push_back({"no early audio", {}, heard_by_page(mic, 5600, kHeadSamples), std::nullopt, kNothingRecorded});
  cases.push_back({"a head under 60 ms", part(0, 8000), heard_by_page(mic, 5600, kMinHeadSamples - 1), std::nullopt,
                   kHeadTooShort});
  return cases;
}

TEST(EarlyCaptureJoin, FindsThePageHeadOrSaysWhyNot) {
  for (const JoinCase& c : join_cases()) {
    SCOPED_TRACE(c.name);
    const auto found = find_join(c.early, c.head);
    if (!c.at) {
      ASSERT_FALSE(found.ok()) << "joined at " << found.value().at;
      EXPECT_EQ(found.error().text, c.reason);
      continue;
    }
    ASSERT_TRUE(found.ok()) << found.error().text;
    // The page's resampler lies half a sample later: either neighbour is exact enough.
    EXPECT_LE(std::abs(static_cast<long>(found.value().at) - static_cast<long>(*c.at)), 1) << found.value().at;
    EXPECT_EQ(found.value().in_silence, c.in_silence);
    if (!c.in_silence) {
      EXPECT_GE(found.value().score, kMinScore);
    }
  }
}

// A microphone that plays a signal in real time (a block every `pace`), or fails.
class PlayedSource final : public Source {
 public:
  PlayedSource(std::vector<std::int16_t> signal, std::chrono::microseconds pace, std::atomic<int>* reads)
      : signal_(std::move(signal)), pace_(pace), reads_(reads) {}
  Status read(std::span<std::int16_t> out) override {
    std::this_thread::sleep_for(pace_);
    if (at_ + out.size() > signal_.size()) return make_error(std::string(kSourceFailed) + "the file ended");
    std::copy_n(signal_.begin() + static_cast<long>(at_), out.size(), out.begin());
    at_ += out.size();
    if (reads_) ++*reads_;
    return {};
  }

 private:
  std::vector<std::int16_t> signal_;
  std::size_t at_ = 0;
  std::chrono::microseconds pace_;
  std::atomic<int>* reads_;
};

SourceOpener playing(std::vector<std::int16_t> signal, std::chrono::microseconds pace,
                     std::atomic<int>* reads = nullptr) {
  return [signal = std::move(signal), pace, reads]() -> Result<std::unique_ptr<Source>> {
    return std::unique_ptr<Source>(std::make_unique<PlayedSource>(signal, pace, reads));
  };
}

void wait_until_stopped(const EarlyCapture& early) {
  for (int i = 0; i < 2000 && early.recording(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(EarlyCapture, TakeAnswersTheAudioBeforeThePageHead) {
  const auto mic = speech();
  EarlyCapture early(playing(mic, std::chrono::microseconds(200)), std::chrono::milliseconds(600));
  ASSERT_TRUE(early.begin());
  EXPECT_FALSE(early.begin()) << "a running recording is kept";
  wait_until_stopped(early);  // the bound: 600 ms of audio
  EXPECT_FALSE(early.recording());
  const auto taken = early.take(heard_by_page(mic, 6000, kHeadSamples));
  ASSERT_TRUE(taken.ok()) << taken.error().text;
  ASSERT_NEAR(static_cast<double>(taken.value().size()), 6000, 1);
  EXPECT_TRUE(std::equal(taken.value().begin(), taken.value().end(), mic.begin()));
  const auto again = early.take(heard_by_page(mic, 6000, kHeadSamples));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text, kNothingRecorded) << "a recording is taken once";
}

TEST(EarlyCapture, StopsRecordingWhenTakenDroppedOrDestroyed) {
  std::atomic<int> reads{0};
  {
    EarlyCapture early(playing(quiet(400000), std::chrono::milliseconds(2), &reads), std::chrono::seconds(60));
    ASSERT_TRUE(early.begin());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    early.drop();
    EXPECT_FALSE(early.recording());
    const int after_drop = reads.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(reads.load(), after_drop) << "nothing is read after the drop";
    const auto taken = early.take(speech());
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().text, kNothingRecorded);

    ASSERT_TRUE(early.begin()) << "a dropped recording leaves room for the next";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)early.take(speech());
    EXPECT_FALSE(early.recording());
    ASSERT_TRUE(early.begin());
  }
  // Destroyed while recording: the thread was stopped and joined.
  const int after_destruction = reads.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(reads.load(), after_destruction);
}

TEST(EarlyCapture, FailuresOfTheSourceAreTheAnswer) {
  EarlyCapture refused([]() -> Result<std::unique_ptr<Source>> {
    return make_error(std::string(kSourceFailed) + "Connection refused");
  });
  ASSERT_TRUE(refused.begin());
  wait_until_stopped(refused);
  const auto taken = refused.take(speech());
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().text, "early_capture_failed: Connection refused");

  EarlyCapture nothing;
  const auto none = nothing.take(speech());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text, kNothingRecorded) << "take without a tap";
}

}  // namespace
}  // namespace murla::early_capture
