#include "server/recognizer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "base/text.h"

namespace murla::server {
namespace {

bool is_word_byte(unsigned char c) { return std::isalnum(c) || c == '\'' || c >= 0x80; }

std::string collapse_blanks(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

std::string respell(const std::string& text, std::string_view hotword) {
  if (hotword.empty()) return text;
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool at_start = i == 0 || !is_word_byte(static_cast<unsigned char>(text[i - 1]));
    const std::size_t end = i + hotword.size();
    if (at_start && end <= text.size() && ascii_iequals(std::string_view(text).substr(i, hotword.size()), hotword) &&
        (end == text.size() || !is_word_byte(static_cast<unsigned char>(text[end])))) {
      out.append(hotword);
      i = end;
      continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace

std::string polish_text(std::string_view text, const std::vector<std::string>& hotwords) {
  std::string out = collapse_blanks(text);
  if (out.empty()) return out;
  for (const std::string& hotword : hotwords) out = respell(out, collapse_blanks(hotword));
  if (std::islower(static_cast<unsigned char>(out[0])))
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  const char last = out.back();
  if (last == '.' || last == '!' || last == '?') return out;
  for (std::string_view stop : {"。", "！", "？", "…"}) {
    if (out.ends_with(stop)) return out;
  }
  // Chinese text ends with its own full stop.
  const bool chinese = out.size() >= 3 && static_cast<unsigned char>(out[out.size() - 3]) >= 0xe3 &&
                       static_cast<unsigned char>(out[out.size() - 3]) <= 0xe9;
  out += chinese ? "。" : ".";
  return out;
}

bool english_only(std::string_view language) { return language.empty() || language == "en"; }

void ScriptBook::set(std::vector<Script> scripts) {
  std::lock_guard lock(mutex_);
  scripts_ = std::move(scripts);
}

Script ScriptBook::next() {
  std::lock_guard lock(mutex_);
  if (scripts_.empty()) return {};
  Script script = scripts_.front();
  if (scripts_.size() > 1) scripts_.erase(scripts_.begin());
  return script;
}

namespace {

class ScriptedSession : public RecognitionSession {
 public:
  explicit ScriptedSession(Script script) : script_(std::move(script)) {}

  std::vector<std::string> accept_audio(std::span<const std::uint8_t> pcm) override {
    std::vector<std::string> out;
    if (pcm.empty()) return out;
    received_ += pcm.size();
    // Revision k (from 0) is due once more than k revisions' worth of audio
    // has arrived (32 bytes a millisecond).
    const std::size_t per_revision = static_cast<std::size_t>(script_.revision_ms) * 32;
    while (next_ < script_.revisions.size() && received_ > next_ * per_revision) {
      out.push_back(script_.revisions[next_++]);
    }
    return out;
  }

  RecognitionEnd finish() override {
    if (script_.decode_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(script_.decode_ms));
    RecognitionEnd end;
    while (next_ < script_.revisions.size()) end.partials.push_back(script_.revisions[next_++]);
    end.text = script_.final_text;
    end.error = script_.error;
    end.delay_ms = script_.delay_ms;
    end.drop = script_.drop_before_final;
    return end;
  }

 private:
  Script script_;
  std::size_t received_ = 0;
  std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<RecognitionSession> ScriptedRecognizer::open_session(const std::vector<std::string>& /*hotwords*/) {
  return std::make_unique<ScriptedSession>(book_->next());
}

std::string recognize_all(Recognizer& recognizer, std::span<const std::uint8_t> pcm, std::size_t chunk_bytes) {
  auto session = recognizer.open_session({});
  for (std::size_t at = 0; at < pcm.size(); at += chunk_bytes) {
    (void)session->accept_audio(pcm.subspan(at, std::min(chunk_bytes, pcm.size() - at)));
  }
  return session->finish().text;
}

}  // namespace murla::server
