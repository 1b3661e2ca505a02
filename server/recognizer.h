#pragma once
// Speech recognisers behind the streaming connection. A session receives the
// 16 kHz mono signed 16-bit little-endian PCM of one utterance and answers
// partial hypotheses as they change and the full hypothesis at its end.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murla::server {

// How one scripted session ends; the pocketsphinx recogniser only fills
// `partials` and `text`.
struct RecognitionEnd {
  std::vector<std::string> partials;  // revisions still to send before the final
  std::string text;                   // the full hypothesis
  std::optional<std::string> error;   // send this error instead of the final
  int delay_ms = 0;                   // wait this long before answering
  bool drop = false;                  // close the connection instead of answering
};

class RecognitionSession {
 public:
  virtual ~RecognitionSession() = default;
  // New partial hypotheses after this audio (usually none or one).
  virtual std::vector<std::string> accept_audio(std::span<const std::uint8_t> pcm) = 0;
  // Ends the utterance.
  virtual RecognitionEnd finish() = 0;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // Whether speech can be recognised at all (reported by the health check).
  virtual bool available() const = 0;
  // Whether the engine recognises speech in `language`, a lower-case primary
  // language subtag ("en", "zh"); "" asks for the engine's own language.
  virtual bool serves(std::string_view language) const = 0;
  virtual std::string engine() const = 0;
  virtual std::string model() const = 0;
  // May take long (a decoder is built when none is idle): called on the
  // recognition pool, never on a network thread. Every session starts from
  // the same state, so the same audio always gives the same text.
  virtual std::unique_ptr<RecognitionSession> open_session() = 0;
};

// The built-in engines' language: US English.
bool english_only(std::string_view language);

// The clean-up the server applies when a start message asks for polishing:
// blanks collapsed, every hotword respelled as given wherever it occurs as a
// whole word in any letter case, the first letter capitalised and a full stop
// added unless the text already ends with a sentence mark ("." after Latin
// text, "。" after Chinese characters). Empty stays empty.
std::string polish_text(std::string_view text, const std::vector<std::string>& hotwords);

// What a test sets for one scripted session.
struct Script {
  std::vector<std::string> revisions;
  std::string final_text;
  std::optional<std::string> error;
  int delay_ms = 0;
  bool drop_before_final = false;
  // Time the recogniser spends working when the session ends, as a real
  // decoder would: it holds a worker of the recognition pool that long.
  int decode_ms = 0;
};

// Scripts for the sessions to come, in order; when only one is left it
// serves every later session too. Empty: sessions recognise nothing.
class ScriptBook {
 public:
  void set(std::vector<Script> scripts);
  Script next();

 private:
  std::mutex mutex_;
  std::vector<Script> scripts_;
};

// Answers each session with the next script: one revision after the first
// audio and one more for every further 3200 bytes (100 ms), the rest at the
// end before the final. It stands in for the built-in engine, so it serves
// the same language.
class ScriptedRecognizer : public Recognizer {
 public:
  explicit ScriptedRecognizer(std::shared_ptr<ScriptBook> book) : book_(std::move(book)) {}
  bool available() const override { return true; }
  bool serves(std::string_view language) const override { return english_only(language); }
  std::string engine() const override { return "scripted"; }
  std::string model() const override { return "scripted"; }
  std::unique_ptr<RecognitionSession> open_session() override;

 private:
  std::shared_ptr<ScriptBook> book_;
};

// PocketSphinx with a US-English acoustic model, language model and
// dictionary. Decoders are expensive to build (about a second of processor
// time), so finished sessions give theirs back to a pool; a session takes one
// with its stream state (noise estimate, cepstral mean) reset to what a new
// decoder has, and feeds it audio in fixed blocks, so that neither an earlier
// session nor the way frames arrive changes the result.
class PocketSphinxRecognizer : public Recognizer {
 public:
  struct Paths {
    std::string hmm = "/usr/share/pocketsphinx/model/en-us/en-us";
    std::string lm = "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin";
    std::string dict = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
  };
  explicit PocketSphinxRecognizer(Paths paths);
  ~PocketSphinxRecognizer() override;

  bool available() const override { return available_; }
  bool serves(std::string_view language) const override { return english_only(language); }
  std::string engine() const override { return "pocketsphinx"; }
  std::string model() const override { return "en-us"; }
  std::unique_ptr<RecognitionSession> open_session() override;

  struct Decoder;
  std::unique_ptr<Decoder> take_decoder();
  void give_back(std::unique_ptr<Decoder> decoder);

 private:
  Paths paths_;
  bool available_ = false;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Decoder>> idle_;
};

// One whole utterance through a fresh session: what the benchmarks and the
// command-line check of a recogniser use.
std::string recognize_all(Recognizer& recognizer, std::span<const std::uint8_t> pcm, std::size_t chunk_bytes);

}  // namespace murla::server
