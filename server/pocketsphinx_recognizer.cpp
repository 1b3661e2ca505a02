// PocketSphinx 5prealpha decoding of 16 kHz PCM (only this file includes its
// headers).
#include <pocketsphinx.h>
#include <pocketsphinx/ps_lattice.h>
#include <pocketsphinx/ps_search.h>
#include <pthread.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/logmath.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

#include "base/logging.h"
#include "base/text.h"
#include "server/recognizer.h"

namespace murla::server {

struct PocketSphinxRecognizer::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* ps = nullptr;
  // A front end of its own, with the decoder's settings: it measures the
  // cepstral mean of the speech a session has sent.
  fe_t* analysis = nullptr;
  // The language model of its search (owned by the decoder).
  ngram_model_t* lm = nullptr;
  // The live cepstral mean of the new decoder, put back for every session.
  std::vector<mfcc_t> initial_mean;
  ~Decoder() {
    if (analysis) fe_free(analysis);
    if (ps) ps_free(ps);
    if (config) cmd_ln_free_r(config);
  }
};

namespace {

constexpr std::string_view kTarget = "murla::server::pocketsphinx";
// After a decoder failed to build, the next attempt waits this long.
constexpr auto kRetryPause = std::chrono::seconds(5);
// The builder runs at the decoding threads' lower priority.
constexpr int kBuilderNiceness = 5;

// Sphinxbase keeps one log for the whole process: it is set once, before the
// first decoder, and never per decoder (a decoder's "-logfn" swaps the
// process's log file, which is not safe while another thread logs).
// Warnings and errors go to the server's log; the rest, and the
// configuration each decoder would print to the log file, is dropped.
void sphinx_log(void* /*user_data*/, err_lvl_t level, const char* format, ...) {
  if (level < ERR_WARN) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == ' ')) --length;
  if (length > 0) log::warn(kTarget, "{}", std::string_view(line, length));
}

void set_sphinx_log_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    err_set_logfp(nullptr);
    err_set_callback(sphinx_log, nullptr);
  });
}

// Settings chosen on the tuning phrase set of the recognition eval: a wider
// beam than the default (fewer words lost to pruning), and no flat-lexicon
// pass: it searches the whole utterance again at its end, so the stop would
// wait longer the longer the dictation, for no measured gain.
constexpr const char* kBeam = "1e-60";
constexpr const char* kFlatLexiconPass = "no";

std::unique_ptr<PocketSphinxRecognizer::Decoder> make_decoder(const PocketSphinxRecognizer::Paths& paths) {
  auto decoder = std::make_unique<PocketSphinxRecognizer::Decoder>();
  decoder->config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", paths.hmm.c_str(), "-lm", paths.lm.c_str(), "-dict",
                  paths.dict.c_str(), "-samprate", "16000", "-beam", kBeam, "-fwdflat", kFlatLexiconPass, nullptr);
  if (!decoder->config) return nullptr;
  decoder->ps = ps_init(decoder->config);
  if (!decoder->ps) return nullptr;
  feat_t* feat = ps_get_feat(decoder->ps);
  if (!feat || !feat->cmn_struct) return nullptr;
  decoder->initial_mean.resize(static_cast<std::size_t>(feat->cmn_struct->veclen));
  cmn_live_get(feat->cmn_struct, decoder->initial_mean.data());
  decoder->analysis = fe_init_auto_r(ps_get_config(decoder->ps));
  // The search that -lm sets up has this name (asking the decoder for its
  // current search's name leaks an iterator on every call).
  decoder->lm = ps_get_lm(decoder->ps, "_default");
  if (!decoder->lm) return nullptr;
  if (!decoder->analysis || fe_get_output_size(decoder->analysis) != feat->cmn_struct->veclen) return nullptr;
  return decoder;
}

// Puts the decoder's stream state back to where a new decoder starts: the
// noise estimate and frame count (a new stream) and the live cepstral mean.
bool reset_stream(PocketSphinxRecognizer::Decoder& decoder) {
  if (ps_start_stream(decoder.ps) != 0) return false;
  feat_t* feat = ps_get_feat(decoder.ps);
  if (!feat || !feat->cmn_struct) return false;
  cmn_live_set(feat->cmn_struct, decoder.initial_mean.data());
  return true;
}

// Decodes with this cepstral mean and keeps it: with no frames counted, the
// live normalisation never replaces it by its own estimate.
void hold_mean(PocketSphinxRecognizer::Decoder& decoder, const std::vector<mfcc_t>& mean) {
  cmn_t* cmn = ps_get_feat(decoder.ps)->cmn_struct;
  for (std::size_t i = 0; i < mean.size(); ++i) {
    cmn->cmn_mean[i] = mean[i];
    cmn->sum[i] = 0;
  }
  cmn->nframe = 0;
}

// The cepstral mean of the speech frames heard so far (those the front end's
// voice activity detection keeps, with non-negative energy, as the decoder's
// own normalisation counts them), measured on the blocks the decoder gets.
class SpeechMean {
 public:
  explicit SpeechMean(fe_t* fe) : fe_(fe), width_(static_cast<std::size_t>(fe_get_output_size(fe))) {
    frames_.resize(kRows * width_);
    rows_.resize(kRows);
    for (std::size_t i = 0; i < kRows; ++i) rows_[i] = &frames_[i * width_];
    sum_.assign(width_, 0.0);
    fe_start_stream(fe_);
    fe_start_utt(fe_);
  }

  void add(std::span<const int16> samples) {
    const int16* at = samples.data();
    std::size_t left = samples.size();
    while (left > 0) {
      auto produced = static_cast<int32>(kRows);
      if (fe_process_frames(fe_, &at, &left, rows_.data(), &produced, nullptr) < 0) return;
      count(produced);
      if (produced == 0) break;  // the rest waits inside the front end for more samples
    }
  }
  // The frames the front end still holds, at the end of the audio.
  void finish() {
    int32 produced = 0;
    fe_end_utt(fe_, rows_[0], &produced);
    count(produced);
  }

  std::size_t frames() const { return counted_; }
  std::vector<mfcc_t> mean() const {
    std::vector<mfcc_t> out(width_);
    for (std::size_t i = 0; i < width_; ++i)
      out[i] = static_cast<mfcc_t>(sum_[i] / static_cast<double>(std::max<std::size_t>(counted_, 1)));
    return out;
  }

 private:
  static constexpr std::size_t kRows = 64;

  void count(int32 produced) {
    for (int32 f = 0; f < produced; ++f) {
      const mfcc_t* frame = rows_[static_cast<std::size_t>(f)];
      if (frame[0] < 0) continue;
      for (std::size_t i = 0; i < width_; ++i) sum_[i] += frame[i];
      ++counted_;
    }
  }

  fe_t* fe_;
  std::size_t width_;
  std::vector<mfcc_t> frames_;
  std::vector<mfcc_t*> rows_;
  std::vector<double> sum_;
  std::size_t counted_ = 0;
};

// How much likelier a hotword in the lattice is made than the words it would
// replace: it replaces them when its posterior is at least 1/20 of theirs.
constexpr double kHotwordBoost = 20.0;

bool filler(const char* word) { return !word || word[0] == '<' || word[0] == '['; }

// The final text with the session's hotwords made likelier: a hotword the
// search kept in its word lattice replaces the words of the best path it
// overlaps when its posterior, boosted, beats theirs. Nothing when no hotword
// won.
std::optional<std::string> boosted_text(PocketSphinxRecognizer::Decoder& decoder, const std::set<std::string>& words) {
  ps_lattice_t* dag = ps_get_lattice(decoder.ps);
  if (!dag) return std::nullopt;
  ngram_model_t* lm = decoder.lm;
  cmd_ln_t* config = ps_get_config(decoder.ps);
  const float32 ascale = 1.0F / cmd_ln_float32_r(config, "-ascale");
  ps_latlink_t* last =
      ps_lattice_bestpath(dag, lm, cmd_ln_float32_r(config, "-bestpathlw") / cmd_ln_float32_r(config, "-lw"), ascale);
  if (!last) return std::nullopt;
  ps_lattice_posterior(dag, lm, ascale);
  logmath_t* lmath = ps_lattice_get_logmath(dag);
  // A node's posterior: that of the word starting at its frame, whatever its end.
  auto posterior = [&](ps_latnode_t* node) {
    std::int64_t total = logmath_get_zero(lmath);
    for (ps_latlink_iter_t* it = ps_latnode_exits(node); it; it = ps_latlink_iter_next(it)) {
      int32 acoustic = 0;
      total = logmath_add(lmath, static_cast<int>(total), ps_latlink_prob(dag, ps_latlink_iter_link(it), &acoustic));
    }
    return total;
  };
  struct Word {
    std::string text;
    int start = 0;
    int end = 0;
    std::int64_t posterior = 0;
  };
  std::vector<Word> path;
  for (ps_latlink_t* link = last; link; link = ps_latlink_pred(link)) {
    ps_latnode_t* from = nullptr;
    ps_latlink_nodes(link, &from);
    const char* word = ps_latlink_baseword(dag, link);
    if (!from || filler(word)) continue;
    int16 start = 0;
    const int end = ps_latlink_times(link, &start);
    path.push_back(Word{word, start, end, posterior(from)});
  }
  std::reverse(path.begin(), path.end());
  std::vector<Word> candidates;
  for (ps_latnode_iter_t* it = ps_latnode_iter(dag); it; it = ps_latnode_iter_next(it)) {
    ps_latnode_t* node = ps_latnode_iter_node(it);
    const char* word = ps_latnode_baseword(dag, node);
    ps_latlink_t* best = nullptr;
    if (filler(word) || !words.contains(word)) continue;
    (void)ps_latnode_prob(dag, node, &best);
    if (!best) continue;
    int16 start = 0;
    const int end = ps_latlink_times(best, &start);
    candidates.push_back(Word{word, start, end, posterior(node)});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Word& a, const Word& b) { return a.posterior > b.posterior; });
  const std::int64_t boost = logmath_log(lmath, kHotwordBoost);
  bool changed = false;
  for (const Word& hotword : candidates) {
    // The words of the path with more than half their frames inside the hotword's.
    std::size_t first = path.size(), past = 0;
    std::int64_t strongest = std::numeric_limits<std::int64_t>::min();
    bool there = false;
    for (std::size_t i = 0; i < path.size(); ++i) {
      const int overlap = std::min(path[i].end, hotword.end) - std::max(path[i].start, hotword.start) + 1;
      if (2 * overlap <= path[i].end - path[i].start + 1) continue;
      there = there || path[i].text == hotword.text;
      first = std::min(first, i);
      past = i + 1;
      strongest = std::max(strongest, path[i].posterior);
    }
    if (there || first >= past || hotword.posterior + boost <= strongest) continue;
    path.erase(path.begin() + static_cast<std::ptrdiff_t>(first), path.begin() + static_cast<std::ptrdiff_t>(past));
    Word won = hotword;
    won.posterior = std::numeric_limits<std::int64_t>::max();  // no later hotword replaces it
    path.insert(path.begin() + static_cast<std::ptrdiff_t>(first), won);
    changed = true;
  }
  if (!changed) return std::nullopt;
  std::string text;
  for (const Word& w : path) text += (text.empty() ? "" : " ") + w.text;
  return text;
}

}  // namespace

// The ready decoders, the sessions waiting for one, and the thread that
// builds them. Only that thread builds decoders once the first is made.
class PocketSphinxRecognizer::Pool {
 public:
  Pool(Paths paths, std::size_t keep_idle, std::unique_ptr<Decoder> first)
      : paths_(std::move(paths)), keep_idle_(std::max<std::size_t>(keep_idle, 1)) {
    ready_.push_back(std::move(first));
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() { stop(); }

  void start() {
    builder_ = std::thread([this] { build_ahead(); });
  }

  // Wakes the sessions waiting for a decoder and ends the builder. Idempotent.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (builder_.joinable()) builder_.join();
  }

  bool failing() const { return failing_.load(); }

  // Logs once per hotword that it is not in the dictionary.
  void report_unknown(const std::string& hotword) {
    constexpr std::size_t kMaxReported = 10000;
    std::lock_guard lock(reported_mutex_);
    if (reported_.size() >= kMaxReported) {
      if (!reported_full_) {
        log::info(kTarget, "more hotwords are not in the recogniser's dictionary; they are no longer named");
        reported_full_ = true;
      }
      return;
    }
    if (reported_.insert(hotword).second) {
      log::info(kTarget, "hotword \"{}\" is not in the recogniser's dictionary: it is not made likelier", hotword);
    }
  }

  // A session without a decoder stands in line until it takes one or goes.
  void join() {
    {
      std::lock_guard lock(mutex_);
      ++in_line_;
    }
    changed_.notify_all();
  }
  void leave() {
    std::lock_guard lock(mutex_);
    --in_line_;
  }

  // A ready decoder for a session in line, which then leaves the line. With
  // `wait`, until one is ready, a build fails or the pool stops (none then).
  std::unique_ptr<Decoder> take(bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) changed_.wait(lock, [&] { return !ready_.empty() || failing_ || stopping_; });
    if (ready_.empty() || stopping_) return nullptr;
    auto decoder = std::move(ready_.back());
    ready_.pop_back();
    --in_line_;
    lock.unlock();
    changed_.notify_all();  // the builder makes the spare again
    return decoder;
  }

  void give_back(std::unique_ptr<Decoder> decoder) {
    std::unique_lock lock(mutex_);
    // Idle decoders serve the next bursts of sessions; more would only hold
    // memory. The spare is not counted.
    if (ready_.size() > keep_idle_) {
      lock.unlock();
      return;  // freed here, outside the lock
    }
    ready_.push_back(std::move(decoder));
    lock.unlock();
    changed_.notify_all();
  }

 private:
  // One spare beyond the sessions waiting, built one at a time.
  void build_ahead() {
    pthread_setname_np(pthread_self(), "murla-ps-build");
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBuilderNiceness);
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || ready_.size() < in_line_ + 1; });
      if (stopping_) return;
      lock.unlock();
      auto decoder = make_decoder(paths_);
      lock.lock();
      if (!decoder) {
        if (!failing_) log::error(kTarget, "a PocketSphinx decoder could not be created; trying again in a while");
        failing_ = true;
        changed_.notify_all();  // the sessions waiting give up
        changed_.wait_for(lock, kRetryPause, [&] { return stopping_; });
        continue;
      }
      if (failing_) log::info(kTarget, "PocketSphinx decoders are built again");
      failing_ = false;
      ready_.push_back(std::move(decoder));
      changed_.notify_all();
    }
  }

  const Paths paths_;
  const std::size_t keep_idle_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Decoder>> ready_;
  std::size_t in_line_ = 0;
  bool stopping_ = false;
  std::atomic<bool> failing_{false};
  std::thread builder_;
  std::mutex reported_mutex_;
  std::set<std::string> reported_;
  bool reported_full_ = false;
};

namespace {

// Audio goes to the decoder in blocks of 100 ms whatever the frames that
// carried it: the decisions below are taken between blocks, so the blocks
// must not depend on how the audio arrived.
constexpr std::size_t kBlockSamples = 1600;
// Each revision carries the whole text so far: after the first words a new
// partial hypothesis is looked for once per half second of audio, not per block.
constexpr std::size_t kPartialSpacingSamples = 8000;
// Speech frames (10 ms each) after which the session's own cepstral mean is
// good enough to decode with (chosen on the eval's tuning set against the
// stop of short dictations, which decode everything again when they end
// before it).
constexpr std::size_t kMeanFrames = 150;
constexpr std::size_t kMaxKeptSamples = std::size_t{30} * 16000;

class PocketSphinxSession : public RecognitionSession {
 public:
  using Pool = PocketSphinxRecognizer::Pool;
  using Decoder = PocketSphinxRecognizer::Decoder;

  PocketSphinxSession(std::shared_ptr<Pool> pool, std::vector<std::string> hotwords)
      : pool_(std::move(pool)), hotwords_(std::move(hotwords)) {
    pool_->join();
    in_line_ = true;
    (void)ready(pool_->take(false));
  }
  ~PocketSphinxSession() override {
    if (in_line_) pool_->leave();
    // A decoder whose utterance is still open, or that failed, is freed with the session.
    if (decoder_ && utterance_ended_ && !failed_) pool_->give_back(std::move(decoder_));
  }
  PocketSphinxSession(const PocketSphinxSession&) = delete;
  PocketSphinxSession& operator=(const PocketSphinxSession&) = delete;

  std::vector<std::string> accept_audio(std::span<const std::uint8_t> pcm) override {
    std::vector<std::string> out;
    if (finished_) return out;
    // A frame may split a sample or a block; the rest waits for the next
    // frame, and everything waits while the decoder is not there yet.
    pending_.insert(pending_.end(), pcm.begin(), pcm.end());
    if (!decoder_ && !(in_line_ && ready(pool_->take(false)))) return out;
    const std::size_t blocks = pending_.size() / (2 * kBlockSamples);
    if (blocks == 0 || failed_) return out;
    for (std::size_t b = 0; b < blocks && !failed_; ++b) block(take(kBlockSamples));
    if (failed_) return out;
    since_partial_ += blocks * kBlockSamples;
    if (!last_partial_.empty() && since_partial_ < kPartialSpacingSamples) return out;
    since_partial_ = 0;
    int32 score = 0;
    const char* hyp = ps_get_hyp(decoder_->ps, &score);
    std::string text = hyp ? hyp : "";
    if (!text.empty() && text != last_partial_) {
      last_partial_ = text;
      out.push_back(std::move(text));
    }
    return out;
  }

  RecognitionEnd finish() override {
    RecognitionEnd end;
    if (finished_) return end;
    finished_ = true;
    if (!decoder_ && in_line_) (void)ready(pool_->take(true));
    if (!decoder_) {
      end.error = std::string(kEngineUnavailableText);
      return end;
    }
    if (pending_.size() >= 2) block(take(pending_.size() / 2));
    if (!failed_ && !restarted_) {
      // A short utterance: the mean of all of it, and every block again.
      mean_->finish();
      if (mean_->frames() > 0) restart();
    }
    if (failed_) return end;
    ps_end_utt(decoder_->ps);
    utterance_ended_ = true;
    int32 score = 0;
    const char* hyp = ps_get_hyp(decoder_->ps, &score);
    end.text = hyp ? hyp : "";
    if (!boosted_.empty() && !end.text.empty()) {
      if (auto boosted = boosted_text(*decoder_, boosted_)) end.text = std::move(*boosted);
    }
    return end;
  }

 private:
  // Takes the decoder the session stood in line for and starts its utterance.
  bool ready(std::unique_ptr<Decoder> decoder) {
    if (!decoder) return false;
    in_line_ = false;
    if (!reset_stream(*decoder) || ps_start_utt(decoder->ps) != 0) return false;  // freed; the session has none
    decoder_ = std::move(decoder);
    mean_.emplace(decoder_->analysis);
    boosted_ = dictionary_words();
    return true;
  }

  // The dictionary's words of the session's hotwords (spelt there in lower
  // case; a hotword of several words counts when each of them is there, and
  // each is made likelier). The others are reported.
  std::set<std::string> dictionary_words() {
    std::set<std::string> words;
    for (const std::string& hotword : hotwords_) {
      std::vector<std::string> parts;
      bool known = true;
      std::istringstream split(ascii_lower(hotword));
      for (std::string part; split >> part;) {
        char* pronunciation = ps_lookup_word(decoder_->ps, part.c_str());
        known = known && pronunciation;
        ckd_free(pronunciation);
        parts.push_back(std::move(part));
      }
      if (known && !parts.empty()) {
        words.insert(parts.begin(), parts.end());
      } else {
        pool_->report_unknown(hotword);
      }
    }
    return words;
  }

  // The next `samples` samples waiting, as 16-bit samples.
  std::vector<int16> take(std::size_t samples) {
    std::vector<int16> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
      out[i] = static_cast<int16>(static_cast<std::uint16_t>(pending_[2 * i]) |
                                  static_cast<std::uint16_t>(pending_[2 * i + 1]) << 8);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(samples * 2));
    return out;
  }

  // One block. Until the speech heard gives a cepstral mean to trust, the
  // decoder runs with its initial mean (the revisions come from that pass)
  // and the blocks are kept; then it starts the utterance again with the
  // session's mean and decodes the kept blocks, and every later block with
  // the mean of everything heard up to it. No more than 30 s are kept: a
  // stretch of that length without speech is dropped (it holds no words),
  // one with a little speech is decoded again with what it gave.
  void block(std::vector<int16> samples) {
    if (failed_) return;
    mean_->add(samples);
    if (restarted_) {
      hold_mean(*decoder_, mean_->mean());
      decode(samples);
      return;
    }
    kept_samples_ += samples.size();
    heard_.push_back(std::move(samples));
    if (mean_->frames() >= kMeanFrames || (kept_samples_ >= kMaxKeptSamples && mean_->frames() > 0)) {
      restart();
      return;
    }
    decode(heard_.back());
    if (kept_samples_ >= kMaxKeptSamples) {
      heard_.clear();
      kept_samples_ = 0;
    }
  }

  void restart() {
    restarted_ = true;
    ps_end_utt(decoder_->ps);
    if (!reset_stream(*decoder_) || ps_start_utt(decoder_->ps) != 0) {
      failed_ = true;
      return;
    }
    const std::vector<mfcc_t> mean = mean_->mean();
    for (const std::vector<int16>& kept : heard_) {
      hold_mean(*decoder_, mean);
      decode(kept);
    }
    heard_.clear();
    heard_.shrink_to_fit();
  }

  void decode(const std::vector<int16>& samples) {
    if (!failed_ && ps_process_raw(decoder_->ps, samples.data(), samples.size(), FALSE, FALSE) < 0) failed_ = true;
  }

  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Decoder> decoder_;
  std::vector<std::string> hotwords_;
  std::set<std::string> boosted_;  // their words in the dictionary
  std::optional<SpeechMean> mean_;
  bool in_line_ = false;
  bool finished_ = false;
  bool utterance_ended_ = false;
  bool restarted_ = false;
  bool failed_ = false;
  std::vector<std::uint8_t> pending_;
  std::vector<std::vector<int16>> heard_;  // the blocks before the restart
  std::size_t kept_samples_ = 0;
  std::string last_partial_;
  std::size_t since_partial_ = 0;  // samples decoded since the hypothesis was last looked at
};

// Without a model a session recognises nothing and says so at its end.
class UnavailableSession : public RecognitionSession {
 public:
  std::vector<std::string> accept_audio(std::span<const std::uint8_t>) override { return {}; }
  RecognitionEnd finish() override {
    RecognitionEnd end;
    end.error = std::string(kEngineUnavailableText);
    return end;
  }
};

}  // namespace

PocketSphinxRecognizer::PocketSphinxRecognizer(Paths paths, std::size_t keep_idle) {
  std::error_code ec;
  if (!std::filesystem::exists(paths.hmm, ec) || !std::filesystem::exists(paths.lm, ec) ||
      !std::filesystem::exists(paths.dict, ec)) {
    log::error(kTarget, "PocketSphinx model not found under {}", paths.hmm);
    return;
  }
  set_sphinx_log_once();
  auto first = make_decoder(paths);
  if (!first) {
    log::error(kTarget, "PocketSphinx decoder could not be created");
    return;
  }
  pool_ = std::make_shared<Pool>(std::move(paths), keep_idle, std::move(first));
  pool_->start();
}

PocketSphinxRecognizer::~PocketSphinxRecognizer() { shutdown(); }

bool PocketSphinxRecognizer::available() const { return pool_ && !pool_->failing(); }

void PocketSphinxRecognizer::shutdown() {
  if (pool_) pool_->stop();
}

std::unique_ptr<RecognitionSession> PocketSphinxRecognizer::open_session(const std::vector<std::string>& hotwords) {
  if (!pool_) return std::make_unique<UnavailableSession>();
  return std::make_unique<PocketSphinxSession>(pool_, hotwords);
}

}  // namespace murla::server
