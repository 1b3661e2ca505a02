// murla-eval-recognition: how well each engine recognises a phrase set,
// streamed through the real server as the app streams (100 ms frames at the
// microphone's pace, then "stop"). For every engine and language it prints
// the word error rate (English) or character error rate (Chinese) per voice,
// per phrase set (the one the built-in engine was tuned on and the one it
// never was) and over everything, the real-time factor (decoding time over
// audio time, from the final's asr_ms) and the time from "stop" to the final
// (median and maximum). For the built-in engine it also times the stop of
// dictations of about 2 s (the phrases nearest that length), 10 s and 60 s
// (phrases of one voice joined by short pauses).
//
// It exits with status 1 when the built-in engine's English WER, over all
// phrases or over the set it was not tuned on, is above the threshold it
// names (MURLA_EVAL_MAX_WER, percent; 10 unless set), so that a regression
// is seen.
//
// usage: murla-eval-recognition EN_PHRASE_DIR ZH_PHRASE_DIR
// With MURLA_EVAL_ASR_ENDPOINT and MURLA_EVAL_ASR_MODEL (and the key in the
// file MURLA_EVAL_ASR_KEY_FILE) an OpenAI-compatible provider is measured
// beside the built-in engine.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "tests/server/server_harness.h"

namespace {

using namespace murla::testing;
using murla::Json;
using Clock = std::chrono::steady_clock;

// The set the built-in engine's settings were chosen on; every other set is
// one they were never tuned on.
constexpr std::string_view kTuningSet = "tuning";

struct Phrase {
  std::string set;
  std::string voice;
  std::string text;
  std::vector<std::uint8_t> pcm;
};

// phrases.tsv: file, set, voice, phrase.
std::vector<Phrase> phrase_set(const std::filesystem::path& dir) {
  std::vector<Phrase> out;
  std::ifstream list(dir / "phrases.tsv");
  std::string line;
  while (std::getline(list, line)) {
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    if (fields.size() != 4) continue;
    out.push_back(Phrase{fields[1], fields[2], fields[3], wav_pcm(dir / fields[0])});
  }
  return out;
}

double seconds(const std::vector<std::uint8_t>& pcm) { return static_cast<double>(pcm.size()) / 32000.0; }

// The units errors are counted in: lower-case words for English, characters
// (without blanks and punctuation) for Chinese.
std::vector<std::u32string> units(const std::string& text, bool chinese) {
  std::vector<std::u32string> out;
  std::u32string word;
  // Ill-formed bytes count as replacement characters. The code points are
  // held here: a loop over the value inside the temporary would outlive it.
  const std::u32string points = murla::code_points(murla::utf8_lossy(text)).value_or(std::u32string());
  for (char32_t c : points) {
    const bool cjk = c >= 0x3400 && c <= 0x9fff;
    const bool latin = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'';
    if (chinese && cjk) {
      out.push_back(std::u32string(1, c));
    } else if (latin) {
      word.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
      continue;
    }
    if (!word.empty()) out.push_back(std::move(word));
    word.clear();
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

std::size_t edits(const std::vector<std::u32string>& a, const std::vector<std::u32string>& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

struct Outcome {
  std::string text;
  std::string error;
  double stop_to_final_ms = 0;
  double asr_ms = 0;
};

Outcome recognise(const ServerProcess& server, const std::string& token, const std::vector<std::uint8_t>& pcm,
                  const std::string& language) {
  Outcome outcome;
  auto client = WsClient::connect(server.port(), {"murla.v1", "murla-ticket." + server.ticket(token)});
  if (!client || !client->read_json()) {
    outcome.error = "no connection";
    return outcome;
  }
  client->send_json(Json{{"cmd", "start"}, {"session_id", "eval"}, {"language", language}, {"disable_ai", true}});
  auto next = Clock::now();
  for (std::size_t at = 0; at < pcm.size(); at += 3200) {
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(100);
    client->send_binary(std::vector<std::uint8_t>(pcm.begin() + static_cast<long>(at),
                                                  pcm.begin() + static_cast<long>(std::min(pcm.size(), at + 3200))));
  }
  client->send_json(Json{{"cmd", "stop"}, {"session_id", "eval"}});
  const auto stopped = Clock::now();
  while (auto message = client->read_json(std::chrono::seconds(120))) {
    const std::string type = message->value("type", "");
    if (type == "error") {
      outcome.error = message->value("message", "error");
      return outcome;
    }
    if (type == "final") {
      outcome.stop_to_final_ms = std::chrono::duration<double, std::milli>(Clock::now() - stopped).count();
      outcome.text = message->value("asr_text", "");
      outcome.asr_ms = message->value("asr_ms", 0.0);
      return outcome;
    }
  }
  outcome.error = "no final";
  return outcome;
}

// Errors against reference units, for one group of phrases.
struct Tally {
  std::size_t errors = 0;
  std::size_t reference = 0;
  double rate() const { return reference ? 100.0 * static_cast<double>(errors) / static_cast<double>(reference) : 0; }
};

struct Timings {
  std::vector<double> stop_to_final_ms;
  double audio_ms = 0;
  double asr_ms = 0;

  void add(const Outcome& o, double audio) {
    stop_to_final_ms.push_back(o.stop_to_final_ms);
    audio_ms += audio * 1000;
    asr_ms += o.asr_ms;
  }
  double median() const {
    auto v = stop_to_final_ms;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  double max() const {
    return stop_to_final_ms.empty() ? 0 : *std::max_element(stop_to_final_ms.begin(), stop_to_final_ms.end());
  }
  double real_time_factor() const { return audio_ms > 0 ? asr_ms / audio_ms : 0; }
};

struct Score {
  bool served = false;
  Tally all;
  Tally untuned;
};

Score evaluate(const std::string& engine, const ServerProcess& server, const std::string& token,
               const std::vector<Phrase>& phrases, const std::string& language) {
  const bool chinese = language == "zh";
  Score score;
  std::map<std::string, Tally> by_voice, by_set;
  std::size_t failed = 0;
  Timings timings;
  std::string refusal;
  for (const Phrase& phrase : phrases) {
    const Outcome o = recognise(server, token, phrase.pcm, language);
    const auto ref = units(phrase.text, chinese);
    const std::size_t wrong = o.error.empty() ? edits(ref, units(o.text, chinese)) : ref.size();
    for (Tally* t : {&score.all, &by_voice[phrase.voice], &by_set[phrase.set]}) {
      t->errors += wrong;
      t->reference += ref.size();
    }
    if (phrase.set != kTuningSet) {
      score.untuned.errors += wrong;
      score.untuned.reference += ref.size();
    }
    if (!o.error.empty()) {
      ++failed;
      refusal = o.error;
      std::printf("    [%s %s] %s -> (%s)\n", language.c_str(), phrase.voice.c_str(), phrase.text.c_str(),
                  o.error.c_str());
      continue;
    }
    timings.add(o, seconds(phrase.pcm));
    std::printf("    [%s %s] %s -> %s\n", language.c_str(), phrase.voice.c_str(), phrase.text.c_str(), o.text.c_str());
  }
  if (timings.stop_to_final_ms.empty()) {
    std::printf("%-28s %s: not served (%s)\n", engine.c_str(), language.c_str(), refusal.c_str());
    return score;
  }
  score.served = true;
  const char* unit = chinese ? "CER" : "WER";
  std::printf(
      "%-28s %s: %s %.1f %% over %zu phrases (%zu failed), real-time factor %.3f, stop to final median %.0f ms "
      "max %.0f ms\n",
      engine.c_str(), language.c_str(), unit, score.all.rate(), phrases.size(), failed, timings.real_time_factor(),
      timings.median(), timings.max());
  for (const auto& [voice, tally] : by_voice)
    std::printf("    %s voice %-24s %.1f %% of %zu\n", unit, voice.c_str(), tally.rate(), tally.reference);
  for (const auto& [set, tally] : by_set) {
    std::printf("    %s set %-26s %.1f %% of %zu%s\n", unit, set.c_str(), tally.rate(), tally.reference,
                set == kTuningSet ? " (the settings were tuned on it)" : "");
  }
  return score;
}

struct Dictation {
  std::vector<std::uint8_t> pcm;
  std::string text;
};

// A dictation of about `target` seconds: the phrases of one voice, in order
// from `first`, joined by 300 ms of silence, ending with the phrase whose end
// comes nearest the target.
Dictation joined(const std::vector<const Phrase*>& voice, std::size_t first, double target) {
  Dictation d;
  const std::vector<std::uint8_t> pause(9600, 0);
  for (std::size_t i = first; i < voice.size(); ++i) {
    const double with = seconds(d.pcm) + (d.pcm.empty() ? 0 : 0.3) + seconds(voice[i]->pcm);
    if (!d.pcm.empty() && std::abs(with - target) > std::abs(seconds(d.pcm) - target)) break;
    if (!d.pcm.empty()) {
      d.pcm.insert(d.pcm.end(), pause.begin(), pause.end());
      d.text += ' ';
    }
    d.pcm.insert(d.pcm.end(), voice[i]->pcm.begin(), voice[i]->pcm.end());
    d.text += voice[i]->text;
  }
  return d;
}

void time_lengths(const ServerProcess& server, const std::string& token, const std::vector<Phrase>& phrases) {
  std::map<std::string, std::vector<const Phrase*>> voices;
  for (const Phrase& p : phrases) voices[p.voice].push_back(&p);
  std::printf("stop to final by dictation length (built-in engine, English):\n");
  for (const double target : {2.0, 10.0, 60.0}) {
    Timings timings;
    Tally tally;
    double audio = 0;
    for (const auto& [name, voice] : voices) {
      std::vector<Dictation> dictations;
      if (target < 5) {
        // The three phrases of the voice whose length is nearest the target.
        std::vector<const Phrase*> nearest = voice;
        std::sort(nearest.begin(), nearest.end(), [&](const Phrase* a, const Phrase* b) {
          return std::abs(seconds(a->pcm) - target) < std::abs(seconds(b->pcm) - target);
        });
        for (std::size_t n = 0; n < std::min<std::size_t>(3, nearest.size()); ++n)
          dictations.push_back(Dictation{nearest[n]->pcm, nearest[n]->text});
      } else {
        // Phrases from the first one, and for 10 s from the middle one too.
        dictations.push_back(joined(voice, 0, target));
        if (target < 30) dictations.push_back(joined(voice, voice.size() / 2, target));
      }
      for (const Dictation& d : dictations) {
        const Outcome o = recognise(server, token, d.pcm, "en");
        const auto ref = units(d.text, false);
        tally.reference += ref.size();
        tally.errors += o.error.empty() ? edits(ref, units(o.text, false)) : ref.size();
        if (!o.error.empty()) {
          std::printf("    %.1f s (%s): %s\n", seconds(d.pcm), name.c_str(), o.error.c_str());
          continue;
        }
        audio += seconds(d.pcm);
        timings.add(o, seconds(d.pcm));
      }
    }
    const std::size_t n = timings.stop_to_final_ms.size();
    std::printf(
        "  %4.0f s: %zu dictations of %.1f s on average, stop to final median %.0f ms max %.0f ms, real-time "
        "factor %.3f, WER %.1f %%\n",
        target, n, n ? audio / static_cast<double>(n) : 0, timings.median(), timings.max(), timings.real_time_factor(),
        tally.rate());
  }
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception is a fault; std::terminate ends the evaluation
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: murla-eval-recognition EN_PHRASE_DIR ZH_PHRASE_DIR\n");
    return 2;
  }
  double threshold = 10.0;
  if (const std::string set = environment("MURLA_EVAL_MAX_WER"); !set.empty())
    threshold = std::strtod(set.c_str(), nullptr);
  const auto english = phrase_set(argv[1]);
  const auto chinese = phrase_set(argv[2]);
  if (english.empty() || chinese.empty()) {
    std::fprintf(stderr, "murla-eval-recognition: the phrase sets are missing\n");
    return 2;
  }
  std::vector<std::pair<std::string, std::unique_ptr<ServerProcess>>> engines;
  engines.emplace_back("built-in PocketSphinx en-us", std::make_unique<ServerProcess>(ServerOptions{
                                                          .recognizer = "pocketsphinx", .create_invite = false}));
  const std::string endpoint = environment("MURLA_EVAL_ASR_ENDPOINT");
  if (!endpoint.empty()) {
    auto server = std::make_unique<ServerProcess>(ServerOptions{.recognizer = "pocketsphinx", .create_invite = false});
    std::string key;
    if (const std::string file = environment("MURLA_EVAL_ASR_KEY_FILE"); !file.empty())
      std::getline(std::ifstream(file), key);
    const HttpReply configured = server->admin("POST", "/api/v1/admin/providers/configure",
                                               Json{{"asr", Json{{"provider", "openai-compatible"},
                                                                 {"endpoint", endpoint},
                                                                 {"model", environment("MURLA_EVAL_ASR_MODEL")},
                                                                 {"api_key", key}}}});
    std::printf("provider %s: configured, test %s\n", endpoint.c_str(),
                configured.json()["asr"].value("last_test_status", "?").c_str());
    engines.emplace_back("provider " + environment("MURLA_EVAL_ASR_MODEL"), std::move(server));
  }
  std::optional<Score> builtin;
  for (std::size_t i = 0; i < engines.size(); ++i) {
    const auto& [name, server] = engines[i];
    if (!server->started()) {
      std::printf("%-28s did not start\n", name.c_str());
      continue;
    }
    const std::string token = server->enroll();
    std::printf("%s:\n", name.c_str());
    Score score = evaluate(name, *server, token, english, "en");
    (void)evaluate(name, *server, token, chinese, "zh");
    if (i == 0) {
      time_lengths(*server, token, english);
      builtin = score;
    }
  }
  std::printf(
      "threshold: the built-in engine's English WER at most %.1f %% over all phrases and over the phrases it was "
      "not tuned on (MURLA_EVAL_MAX_WER)\n",
      threshold);
  if (!builtin || !builtin->served) {
    std::printf("FAILED: the built-in engine recognised no English phrase\n");
    return 1;
  }
  if (builtin->all.rate() > threshold || builtin->untuned.rate() > threshold) {
    std::printf("FAILED: WER %.1f %% over all, %.1f %% untuned\n", builtin->all.rate(), builtin->untuned.rate());
    return 1;
  }
  std::printf("passed: WER %.1f %% over all, %.1f %% untuned\n", builtin->all.rate(), builtin->untuned.rate());
  return 0;
}
