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

// The error a session ends with when the built-in engine cannot decode.
inline constexpr std::string_view kEngineUnavailableText = "内置识别引擎暂时无法识别，请稍后重试或联系团队管理员";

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
  // Whether speech can be recognised now (reported by the health check).
  virtual bool available() const = 0;
  // Whether the engine recognises speech in `language`, a lower-case primary
  // language subtag ("en", "zh"); "" asks for the engine's own language.
  virtual bool serves(std::string_view language) const = 0;
  virtual std::string engine() const = 0;
  virtual std::string model() const = 0;
  // Called on the recognition pool, never on a network thread. It returns
  // at once; the session's first audio may wait inside it while the engine
  // gets ready, and its end waits until it is. Every session starts from the
  // same state, so the same audio and hotwords always give the same text.
  // `hotwords` are the terms the client asks to be recognised better.
  virtual std::unique_ptr<RecognitionSession> open_session(const std::vector<std::string>& hotwords) = 0;
  // The server is stopping: sessions that wait for the engine end at once,
  // without a text.
  virtual void shutdown() {}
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
  // Milliseconds of audio between two revisions (16 kHz, 16-bit mono).
  int revision_ms = 100;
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
// audio and one more for every further revision_ms of audio (100 ms, 3200
// bytes, unless the script says otherwise), the rest at the end before the
// final. It stands in for the built-in engine, so it serves
// the same language.
class ScriptedRecognizer : public Recognizer {
 public:
  explicit ScriptedRecognizer(std::shared_ptr<ScriptBook> book) : book_(std::move(book)) {}
  bool available() const override { return true; }
  bool serves(std::string_view language) const override { return english_only(language); }
  std::string engine() const override { return "scripted"; }
  std::string model() const override { return "scripted"; }
  std::unique_ptr<RecognitionSession> open_session(const std::vector<std::string>& hotwords) override;

 private:
  std::shared_ptr<ScriptBook> book_;
};

// PocketSphinx with a US-English acoustic model, language model and
// dictionary. Decoders are expensive to build (half a second of processor
// time and about 90 MB each), so a pool hands out ready ones: one is built
// at start, so that a broken model is reported before any client connects;
// a thread of the pool's own builds the others one at a time (never two at
// once: PocketSphinx's start-up is not safe to run concurrently), keeping
// one spare beyond the sessions waiting; finished sessions give theirs back.
// A session takes its decoder with the stream state (noise estimate,
// cepstral mean) reset to what a new decoder has, and feeds it audio in
// fixed blocks, so that neither an earlier session nor the way frames
// arrive changes the result. A session that ends before its utterance does
// frees its decoder: ending the utterance would cost a pass over all of it.
//
// The revisions come from a live pass with the model's initial cepstral
// mean until 1.5 s of speech have been heard; the decoder then starts the
// utterance again from its first block with the mean of that speech, and
// goes on with the mean of all the speech so far. A shorter utterance is
// decoded again at its end with the mean of all of it. Hotwords in the
// dictionary are made likelier in the final text (from the word lattice);
// those that are not are named once in the log.
class PocketSphinxRecognizer : public Recognizer {
 public:
  struct Paths {
    std::string hmm = "/usr/share/pocketsphinx/model/en-us/en-us";
    std::string lm = "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin";
    std::string dict = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
  };
  // At most `keep_idle` (at least one) decoders wait for later sessions
  // besides the spare.
  PocketSphinxRecognizer(Paths paths, std::size_t keep_idle);
  // Stops the pool's thread.
  ~PocketSphinxRecognizer() override;

  // The model was found and the last decoder built did build.
  bool available() const override;
  bool serves(std::string_view language) const override { return english_only(language); }
  std::string engine() const override { return "pocketsphinx"; }
  std::string model() const override { return "en-us"; }
  std::unique_ptr<RecognitionSession> open_session(const std::vector<std::string>& hotwords) override;
  void shutdown() override;

  struct Decoder;
  class Pool;

 private:
  std::shared_ptr<Pool> pool_;  // none when the model was not found
};

// One whole utterance through a fresh session: what the benchmarks and the
// command-line check of a recogniser use.
std::string recognize_all(Recognizer& recognizer, std::span<const std::uint8_t> pcm, std::size_t chunk_bytes);

}  // namespace murla::server
