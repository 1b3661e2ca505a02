#include "early_capture/early_capture.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "diagnostics/diagnostic_log.h"

namespace murla::early_capture {
namespace {

class PulseSource final : public Source {
 public:
  struct Free {
    void operator()(pa_simple* stream) const { pa_simple_free(stream); }
  };
  explicit PulseSource(std::unique_ptr<pa_simple, Free> stream) : stream_(std::move(stream)) {}

  Status read(std::span<std::int16_t> out) override {
    int error = 0;
    if (pa_simple_read(stream_.get(), out.data(), out.size_bytes(), &error) < 0) {
      return make_error(std::string(kSourceFailed) + pa_strerror(error));
    }
    return {};
  }

 private:
  std::unique_ptr<pa_simple, Free> stream_;
};

double mean_square(std::span<const std::int16_t> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (const std::int16_t s : samples) sum += static_cast<double>(s) * s;
  return sum / static_cast<double>(samples.size());
}

struct Match {
  std::size_t lag = 0;
  double score = 0;
};

// Where `part` matches best in the early audio: the lag of its first sample,
// from `first` to `last`, by normalised cross-correlation over the overlap
// (the part may run past the early audio's end by all but
// kMinOverlapSamples). Lags where the overlapping part is quiet, or the early
// audio silent, say nothing and are passed over.
std::optional<Match> best_match(std::span<const std::int16_t> early, std::span<const double> early_energy,
                                std::span<const std::int16_t> part, std::size_t first, std::size_t last) {
  constexpr double kQuiet = kQuietRms * kQuietRms;
  std::vector<double> part_energy(part.size() + 1, 0);
  for (std::size_t i = 0; i < part.size(); ++i)
    part_energy[i + 1] = part_energy[i] + static_cast<double>(part[i]) * part[i];
  std::optional<Match> best;
  for (std::size_t lag = first; lag <= last; ++lag) {
    const std::size_t overlap = std::min(part.size(), early.size() - lag);
    const double h = part_energy[overlap];
    if (h < kQuiet * static_cast<double>(overlap)) continue;
    const double e = early_energy[lag + overlap] - early_energy[lag];
    if (e <= 0) continue;
    std::int64_t dot = 0;
    const std::int16_t* a = early.data() + lag;
    const std::int16_t* b = part.data();
    for (std::size_t i = 0; i < overlap; ++i) dot += std::int64_t{a[i]} * b[i];
    const double score = static_cast<double>(dot) / std::sqrt(h * e);
    if (!best || score > best->score) best = Match{lag, score};
  }
  return best;
}

}  // namespace

Result<std::unique_ptr<Source>> open_default_source() {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kSampleRate, 1};
  // Fragments of one block, so that what is read is at most 20 ms old and a
  // stop waits no longer than that.
  const pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                  static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                  static_cast<std::uint32_t>(kBlockSamples * sizeof(std::int16_t))};
  int error = 0;
  std::unique_ptr<pa_simple, PulseSource::Free> stream(
      pa_simple_new(nullptr, "Murla", PA_STREAM_RECORD, nullptr, "voice input", &spec, nullptr, &attributes, &error));
  if (!stream) return make_error(std::string(kSourceFailed) + pa_strerror(error));
  return std::unique_ptr<Source>(std::make_unique<PulseSource>(std::move(stream)));
}

Result<Join> find_join(std::span<const std::int16_t> early, std::span<const std::int16_t> head, double* best_score) {
  if (best_score) *best_score = 0;
  if (early.empty()) return make_error(std::string(kNothingRecorded));
  if (head.size() < kMinHeadSamples) return make_error(std::string(kHeadTooShort));
  head = head.first(std::min(head.size(), kHeadSamples));
  const std::size_t length = head.size();
  constexpr double kQuiet = kQuietRms * kQuietRms;

  if (mean_square(head) < kQuiet) {
    // Nothing to match: both are taken to end together, which the early
    // audio (it stopped later) overshoots by a few blocks of silence.
    const std::size_t at = early.size() > length ? early.size() - length : 0;
    const std::size_t quiet_from = at > kMinHeadSamples ? at - kMinHeadSamples : 0;
    if (mean_square(early.subspan(quiet_from)) < kQuiet) return Join{at, 0, true};
    return make_error(std::string(kNoOverlap));
  }
  if (early.size() < kMinOverlapSamples) return make_error(std::string(kNoOverlap));

  // Running sums of squares, for the energy of every overlap.
  std::vector<double> early_energy(early.size() + 1, 0);
  for (std::size_t i = 0; i < early.size(); ++i) {
    early_energy[i + 1] = early_energy[i] + static_cast<double>(early[i]) * early[i];
  }
  const std::size_t first = early.size() > kSearchSamples ? early.size() - kSearchSamples : 0;
  const std::size_t last = early.size() - kMinOverlapSamples;
  const auto noted = [best_score](const std::optional<Match>& match) {
    if (best_score && match) *best_score = std::max(*best_score, match->score);
  };

  const auto whole = best_match(early, early_energy, head, first, last);
  noted(whole);
  if (whole && whole->score >= kMinScore) return Join{whole->lag, whole->score, false};

  // A page capture that stalled while its stream started (a gap, or silence
  // of its own making) breaks its head: then its windows are matched from
  // the front, and the first that matches places the head as if it were
  // unbroken up to that window. What the break took lies before the window
  // and is lost either way.
  if (length > kPartSamples) {
    for (std::size_t from = 0;; from = std::min(from + kPartStep, length - kPartSamples)) {
      const auto part = best_match(early, early_energy, head.subspan(from, kPartSamples), first, last);
      noted(part);
      if (part && part->score >= kMinPartScore && part->lag >= from) {
        return Join{part->lag - from, part->score, false};
      }
      if (from == length - kPartSamples) break;
    }
  }
  return make_error(std::string(kNoOverlap));
}

struct EarlyCapture::Recording {
  std::mutex mutex;
  std::vector<std::int16_t> samples;
  std::optional<std::string> failure;
  std::atomic<bool> running{true};
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  // Last: destroyed (stopped and joined) before what it writes to.
  std::jthread thread;

  void run(const std::stop_token& stop, const SourceOpener& open, std::size_t most) {
    auto opened = open();
    if (!opened) {
      std::lock_guard lock(mutex);
      failure = opened.take_error().text;
    } else {
      diagnostics::write_log_line(fmt::format(
          "[early-capture-diag] source opened after {} ms",
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count()));
      std::unique_ptr<Source> source = std::move(opened.value());
      std::array<std::int16_t, kBlockSamples> block{};
      while (!stop.stop_requested()) {
        if (auto read = source->read(block); !read) {
          std::lock_guard lock(mutex);
          failure = read.take_error().text;
          break;
        }
        std::lock_guard lock(mutex);
        samples.insert(samples.end(), block.begin(), block.end());
        if (samples.size() >= most) break;
      }
    }
    running.store(false);
  }
};

EarlyCapture::EarlyCapture(SourceOpener open, std::chrono::milliseconds longest)
    : open_(std::move(open)), longest_(longest) {}

EarlyCapture::~EarlyCapture() { drop(); }

bool EarlyCapture::begin() {
  std::lock_guard lock(mutex_);
  if (current_ && current_->running.load()) return false;
  current_.reset();
  auto recording = std::make_unique<Recording>();
  const auto most = static_cast<std::size_t>(longest_.count()) * kSampleRate / 1000;
  Recording& r = *recording;
  r.thread = std::jthread([&r, open = open_, most](const std::stop_token& stop) { r.run(stop, open, most); });
  current_ = std::move(recording);
  return true;
}

std::unique_ptr<EarlyCapture::Recording> EarlyCapture::stop_locked() {
  auto recording = std::move(current_);
  if (recording && recording->thread.joinable()) {
    recording->thread.request_stop();
    recording->thread.join();
  }
  return recording;
}

Result<std::vector<std::int16_t>> EarlyCapture::take(std::span<const std::int16_t> head) {
  std::unique_ptr<Recording> recording;
  {
    std::lock_guard lock(mutex_);
    recording = stop_locked();
  }
  if (!recording) return make_error(std::string(kNothingRecorded));
  // The thread has ended: nothing else touches the recording.
  std::vector<std::int16_t> early = std::move(recording->samples);
  if (early.empty() && recording->failure) {
    diagnostics::write_log_line(fmt::format("[early-capture-diag] take failed: {}", *recording->failure));
    return make_error(*recording->failure);
  }
  double best_score = 0;
  auto join = find_join(early, head, &best_score);
  if (!join) {
    diagnostics::write_log_line(
        fmt::format("[early-capture-diag] take found no join: early={} head={} best_score={:.3f} reason={}",
                    early.size(), head.size(), best_score, join.error().text));
    return join.take_error();
  }
  diagnostics::write_log_line(fmt::format("[early-capture-diag] taken early={} head={} join={} score={:.3f} silence={}",
                                          early.size(), head.size(), join->at, join->score, join->in_silence));
  early.resize(join->at);
  return early;
}

void EarlyCapture::drop() {
  std::unique_ptr<Recording> recording;
  {
    std::lock_guard lock(mutex_);
    recording = stop_locked();
  }
  if (recording)
    diagnostics::write_log_line(fmt::format("[early-capture-diag] dropped early={}", recording->samples.size()));
}

bool EarlyCapture::recording() const {
  std::lock_guard lock(mutex_);
  return current_ && current_->running.load();
}

}  // namespace murla::early_capture
