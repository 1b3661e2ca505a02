// PocketSphinx 5prealpha decoding of 16 kHz PCM (only this file includes its
// headers).
#include <pocketsphinx.h>
#include <pthread.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/logging.h"
#include "server/recognizer.h"

namespace murla::server {

struct PocketSphinxRecognizer::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* ps = nullptr;
  // The live cepstral mean of the new decoder, put back for every session.
  std::vector<mfcc_t> initial_mean;
  ~Decoder() {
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

std::unique_ptr<PocketSphinxRecognizer::Decoder> make_decoder(const PocketSphinxRecognizer::Paths& paths) {
  auto decoder = std::make_unique<PocketSphinxRecognizer::Decoder>();
  decoder->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", paths.hmm.c_str(), "-lm", paths.lm.c_str(), "-dict",
                                paths.dict.c_str(), "-samprate", "16000", nullptr);
  if (!decoder->config) return nullptr;
  decoder->ps = ps_init(decoder->config);
  if (!decoder->ps) return nullptr;
  feat_t* feat = ps_get_feat(decoder->ps);
  if (!feat || !feat->cmn_struct) return nullptr;
  decoder->initial_mean.resize(static_cast<std::size_t>(feat->cmn_struct->veclen));
  cmn_live_get(feat->cmn_struct, decoder->initial_mean.data());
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
};

namespace {

// Audio goes to the decoder in blocks of 100 ms whatever the frames that
// carried it: the live mean is updated between blocks, so the blocks must
// not depend on how the audio arrived.
constexpr std::size_t kBlockSamples = 1600;
// Each revision carries the whole text so far: after the first words a new
// partial hypothesis is looked for once per half second of audio, not per block.
constexpr std::size_t kPartialSpacingSamples = 8000;

class PocketSphinxSession : public RecognitionSession {
 public:
  using Pool = PocketSphinxRecognizer::Pool;
  using Decoder = PocketSphinxRecognizer::Decoder;

  explicit PocketSphinxSession(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {
    pool_->join();
    in_line_ = true;
    (void)ready(pool_->take(false));
  }
  ~PocketSphinxSession() override {
    if (in_line_) pool_->leave();
    // A decoder whose utterance is still open is freed with the session.
    if (decoder_ && utterance_ended_) pool_->give_back(std::move(decoder_));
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
    if (blocks == 0) return out;
    if (!process(blocks * kBlockSamples)) return out;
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
    (void)process(pending_.size() / 2);
    ps_end_utt(decoder_->ps);
    utterance_ended_ = true;
    int32 score = 0;
    const char* hyp = ps_get_hyp(decoder_->ps, &score);
    end.text = hyp ? hyp : "";
    return end;
  }

 private:
  // Takes the decoder the session stood in line for and starts its utterance.
  bool ready(std::unique_ptr<Decoder> decoder) {
    if (!decoder) return false;
    in_line_ = false;
    if (!reset_stream(*decoder) || ps_start_utt(decoder->ps) != 0) return false;  // freed; the session has none
    decoder_ = std::move(decoder);
    return true;
  }

  // Decodes the first `samples` samples waiting, block by block.
  bool process(std::size_t samples) {
    std::vector<int16> buffer(kBlockSamples);
    for (std::size_t done = 0; done < samples;) {
      const std::size_t n = std::min(kBlockSamples, samples - done);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = 2 * (done + i);
        buffer[i] = static_cast<int16>(static_cast<std::uint16_t>(pending_[at]) |
                                       static_cast<std::uint16_t>(pending_[at + 1]) << 8);
      }
      if (ps_process_raw(decoder_->ps, buffer.data(), n, FALSE, FALSE) < 0) return false;
      done += n;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(samples * 2));
    return true;
  }

  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Decoder> decoder_;
  bool in_line_ = false;
  bool finished_ = false;
  bool utterance_ended_ = false;
  std::vector<std::uint8_t> pending_;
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

std::unique_ptr<RecognitionSession> PocketSphinxRecognizer::open_session() {
  if (!pool_) return std::make_unique<UnavailableSession>();
  return std::make_unique<PocketSphinxSession>(pool_);
}

}  // namespace murla::server
