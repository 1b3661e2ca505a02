#pragma once
// The microphone from the trigger tap on. The web capture of the overlay
// needs a few hundred milliseconds (seconds on a busy machine) before its
// first block; speech in that time would be lost. So the tap that starts a
// dictation also opens a record stream of the default source here, 16 kHz
// mono signed 16-bit, on a thread of its own. When the page's capture has its
// first blocks it takes this audio: the part before the page's first sample,
// found by matching the page's first blocks against the tail recorded here,
// goes to the session ahead of the page's own blocks.
//
// One `EarlyCapture` owns at most one recording at a time; the recording's
// thread stops when the page takes or drops it, when the next recording
// begins, after `kLongest`, and at the latest when the object is destroyed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"

namespace murla::early_capture {

inline constexpr std::uint32_t kSampleRate = 16000;
// Samples of one read: 20 ms.
inline constexpr std::size_t kBlockSamples = 320;
// The longest recording; the page's capture that needs longer gets nothing.
inline constexpr std::chrono::milliseconds kLongest{5000};

// Reasons (and texts) of an answer that carries no audio.
inline constexpr std::string_view kNothingRecorded = "early_capture_missing";
inline constexpr std::string_view kNoOverlap = "early_capture_no_overlap";
inline constexpr std::string_view kHeadTooShort = "early_capture_head_too_short";
// Prefix of a failure of the record stream; the sound server's text follows.
inline constexpr std::string_view kSourceFailed = "early_capture_failed: ";

// A record stream: opened on the recording's thread, read block by block.
class Source {
 public:
  virtual ~Source() = default;
  // Fills `out` completely, waiting for the samples.
  virtual Status read(std::span<std::int16_t> out) = 0;
};
using SourceOpener = std::function<Result<std::unique_ptr<Source>>()>;

// The sound server's default source (PulseAudio's protocol; PipeWire's
// server speaks it too), 16 kHz mono s16, delivered every 20 ms.
Result<std::unique_ptr<Source>> open_default_source();

// Where the page's first sample lies in the early audio.
struct Join {
  // Early samples before the page's first one: what goes ahead of it.
  std::size_t at = 0;
  // Normalised correlation at `at`; 0 when the join was placed in silence.
  double score = 0;
  bool in_silence = false;
};

// Samples of the page's head the join is found with, at most.
inline constexpr std::size_t kHeadSamples = 2560;
// The least page audio a join is looked for with: 60 ms.
inline constexpr std::size_t kMinHeadSamples = 960;
// How far back from the end of the early audio the page's first sample is looked for.
inline constexpr std::size_t kSearchSamples = 24000;
// The least overlap of head and early audio a lag is judged on.
inline constexpr std::size_t kMinOverlapSamples = 960;
// A match: normalised correlation at least this.
inline constexpr double kMinScore = 0.7;
// A head that matches as a whole nowhere is matched in windows of this many
// samples (60 ms), each this much later than the one before, the last ending
// with the head; a window matches at this correlation or more, the same
// microphone heard twice being far above it and a short window of other
// speech rarely near.
inline constexpr std::size_t kPartSamples = 960;
inline constexpr std::size_t kPartStep = 640;
inline constexpr double kMinPartScore = 0.9;
// Quiet: root mean square below this (about -50 dBFS).
inline constexpr double kQuietRms = 100.0;

// Finds where `head`, the page's first samples, starts in `early`. Speech (or
// any sound) in the head is matched by normalised cross-correlation against
// the last `kSearchSamples` of the early audio; the head may run past the
// early audio's end by all but `kMinOverlapSamples`. A head that matches
// nowhere as a whole (the page's capture stalled in it) is placed by the
// first of its windows that does. When the head is quiet and so is the early
// audio's end, the join is placed as if both ended together (a few
// milliseconds of silence more or less are harmless). Fails with
// kNothingRecorded, kHeadTooShort or kNoOverlap; `best_score`, when given,
// gets the best correlation seen, for the log.
Result<Join> find_join(std::span<const std::int16_t> early, std::span<const std::int16_t> head,
                       double* best_score = nullptr);

class EarlyCapture {
 public:
  static constexpr std::string_view kStateTypeName = "murla::early_capture::EarlyCapture";

  explicit EarlyCapture(SourceOpener open = open_default_source, std::chrono::milliseconds longest = kLongest);
  ~EarlyCapture();
  EarlyCapture(const EarlyCapture&) = delete;
  EarlyCapture& operator=(const EarlyCapture&) = delete;

  // Starts a recording unless one is running (true when one was started). A
  // stopped recording that was never taken is dropped.
  bool begin();
  // Stops the recording and answers the early audio before `head`'s first
  // sample. Fails with the reasons of `find_join`, or with kSourceFailed and
  // the sound server's text; in every case nothing is recorded any longer.
  Result<std::vector<std::int16_t>> take(std::span<const std::int16_t> head);
  // Stops the recording and forgets it.
  void drop();
  // Whether a recording's thread is running.
  bool recording() const;

 private:
  struct Recording;
  // Stops and joins the current recording's thread; answers the recording.
  std::unique_ptr<Recording> stop_locked();

  SourceOpener open_;
  std::chrono::milliseconds longest_;
  mutable std::mutex mutex_;
  std::unique_ptr<Recording> current_;
};

}  // namespace murla::early_capture
