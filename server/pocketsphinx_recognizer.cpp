// PocketSphinx 5prealpha decoding of 16 kHz PCM (only this file includes its
// headers).
#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>

#include <cstring>
#include <filesystem>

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
constexpr std::size_t kMaxIdleDecoders = 16;

std::unique_ptr<PocketSphinxRecognizer::Decoder> make_decoder(const PocketSphinxRecognizer::Paths& paths) {
  auto decoder = std::make_unique<PocketSphinxRecognizer::Decoder>();
  decoder->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", paths.hmm.c_str(), "-lm", paths.lm.c_str(), "-dict",
                                paths.dict.c_str(), "-logfn", "/dev/null", "-samprate", "16000", nullptr);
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

// Audio goes to the decoder in blocks of 100 ms whatever the frames that
// carried it: the live mean is updated between blocks, so the blocks must
// not depend on how the audio arrived.
constexpr std::size_t kBlockSamples = 1600;

class PocketSphinxSession : public RecognitionSession {
 public:
  PocketSphinxSession(PocketSphinxRecognizer& owner, std::unique_ptr<PocketSphinxRecognizer::Decoder> decoder)
      : owner_(owner), decoder_(std::move(decoder)) {
    if (decoder_ && (!reset_stream(*decoder_) || ps_start_utt(decoder_->ps) != 0)) decoder_.reset();
  }
  ~PocketSphinxSession() override {
    if (!decoder_) return;
    if (!ended_) ps_end_utt(decoder_->ps);
    owner_.give_back(std::move(decoder_));
  }

  std::vector<std::string> accept_audio(std::span<const std::uint8_t> pcm) override {
    std::vector<std::string> out;
    if (!decoder_ || ended_) return out;
    // A frame may split a sample or a block; the rest waits for the next frame.
    pending_.insert(pending_.end(), pcm.begin(), pcm.end());
    const std::size_t blocks = pending_.size() / (2 * kBlockSamples);
    if (blocks == 0) return out;
    if (!process(blocks * kBlockSamples)) return out;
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
    if (!decoder_ || ended_) return end;
    ended_ = true;
    (void)process(pending_.size() / 2);
    ps_end_utt(decoder_->ps);
    int32 score = 0;
    const char* hyp = ps_get_hyp(decoder_->ps, &score);
    end.text = hyp ? hyp : "";
    return end;
  }

 private:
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

  PocketSphinxRecognizer& owner_;
  std::unique_ptr<PocketSphinxRecognizer::Decoder> decoder_;
  std::vector<std::uint8_t> pending_;
  std::string last_partial_;
  bool ended_ = false;
};

}  // namespace

PocketSphinxRecognizer::PocketSphinxRecognizer(Paths paths) : paths_(std::move(paths)) {
  std::error_code ec;
  if (!std::filesystem::exists(paths_.hmm, ec) || !std::filesystem::exists(paths_.lm, ec) ||
      !std::filesystem::exists(paths_.dict, ec)) {
    log::error(kTarget, "PocketSphinx model not found under {}", paths_.hmm);
    return;
  }
  // One decoder is built at start so that the first session starts at once
  // and a broken model is reported before any client connects.
  auto decoder = make_decoder(paths_);
  if (!decoder) {
    log::error(kTarget, "PocketSphinx decoder could not be created");
    return;
  }
  available_ = true;
  idle_.push_back(std::move(decoder));
}

PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

std::unique_ptr<PocketSphinxRecognizer::Decoder> PocketSphinxRecognizer::take_decoder() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto decoder = std::move(idle_.back());
      idle_.pop_back();
      return decoder;
    }
  }
  return make_decoder(paths_);
}

void PocketSphinxRecognizer::give_back(std::unique_ptr<Decoder> decoder) {
  std::lock_guard lock(mutex_);
  // Idle decoders serve the next bursts of sessions; more would only hold memory.
  if (idle_.size() < kMaxIdleDecoders) idle_.push_back(std::move(decoder));
}

std::unique_ptr<RecognitionSession> PocketSphinxRecognizer::open_session() {
  return std::make_unique<PocketSphinxSession>(*this, available_ ? take_decoder() : nullptr);
}

}  // namespace murla::server
