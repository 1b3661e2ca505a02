// PocketSphinx 5prealpha decoding of 16 kHz PCM (only this file includes its
// headers).
#include <pocketsphinx.h>

#include <cstring>
#include <filesystem>

#include "base/logging.h"
#include "server/recognizer.h"

namespace murla::server {

struct PocketSphinxRecognizer::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* ps = nullptr;
  ~Decoder() {
    if (ps) ps_free(ps);
    if (config) cmd_ln_free_r(config);
  }
};

namespace {

constexpr std::string_view kTarget = "murla::server::pocketsphinx";

std::unique_ptr<PocketSphinxRecognizer::Decoder> make_decoder(const PocketSphinxRecognizer::Paths& paths) {
  auto decoder = std::make_unique<PocketSphinxRecognizer::Decoder>();
  decoder->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", paths.hmm.c_str(), "-lm", paths.lm.c_str(), "-dict",
                                paths.dict.c_str(), "-logfn", "/dev/null", "-samprate", "16000", nullptr);
  if (!decoder->config) return nullptr;
  decoder->ps = ps_init(decoder->config);
  if (!decoder->ps) return nullptr;
  return decoder;
}

class PocketSphinxSession : public RecognitionSession {
 public:
  PocketSphinxSession(PocketSphinxRecognizer& owner, std::unique_ptr<PocketSphinxRecognizer::Decoder> decoder)
      : owner_(owner), decoder_(std::move(decoder)) {
    if (decoder_ && ps_start_utt(decoder_->ps) != 0) decoder_.reset();
  }
  ~PocketSphinxSession() override {
    if (!decoder_) return;
    if (!ended_) ps_end_utt(decoder_->ps);
    owner_.give_back(std::move(decoder_));
  }

  std::vector<std::string> accept_audio(std::span<const std::uint8_t> pcm) override {
    std::vector<std::string> out;
    if (!decoder_ || ended_) return out;
    // A frame may split a sample; the odd byte waits for the next frame.
    pending_.insert(pending_.end(), pcm.begin(), pcm.end());
    const std::size_t samples = pending_.size() / 2;
    if (samples == 0) return out;
    std::vector<int16> buffer(samples);
    for (std::size_t i = 0; i < samples; ++i) {
      buffer[i] = static_cast<int16>(static_cast<std::uint16_t>(pending_[2 * i]) |
                                     static_cast<std::uint16_t>(pending_[2 * i + 1]) << 8);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(samples * 2));
    if (ps_process_raw(decoder_->ps, buffer.data(), samples, FALSE, FALSE) < 0) return out;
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
    ps_end_utt(decoder_->ps);
    int32 score = 0;
    const char* hyp = ps_get_hyp(decoder_->ps, &score);
    end.text = hyp ? hyp : "";
    return end;
  }

 private:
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
  // A few idle decoders serve bursts; more would only hold memory.
  if (idle_.size() < 4) idle_.push_back(std::move(decoder));
}

std::unique_ptr<RecognitionSession> PocketSphinxRecognizer::open_session() {
  return std::make_unique<PocketSphinxSession>(*this, available_ ? take_decoder() : nullptr);
}

}  // namespace murla::server
